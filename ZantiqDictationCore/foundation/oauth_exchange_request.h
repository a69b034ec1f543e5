/*
 * Holds an immutable provider, sign-in code and device request, and hooks the type into the JSON
 * serializer. The DeviceAuthEncodable base reaches the device request through the deviceAuth()
 * override.
 */
#pragma once

#include <string>

#include "foundation/device_auth_encodable.h"
#include "foundation/oauth_provider.h"

namespace zd {

// Body of the sign-in code exchange: "provider", "code", "app_uuid", "device_information".
class OAuthExchangeRequest : public DeviceAuthEncodable {
public:
    OAuthExchangeRequest(OAuthProvider provider, std::string code, DeviceAuthRequest deviceAuth)
        : provider_(provider), code_(std::move(code)), deviceAuth_(std::move(deviceAuth)) {}

    OAuthProvider provider() const { return provider_; }
    const std::string& code() const { return code_; }
    // Overrides the base's accessor and hands it the stored request.
    const DeviceAuthRequest& deviceAuth() const override { return deviceAuth_; }

    static OAuthExchangeRequest fromJSON(const Json& json);
    Json toJSON() const;

private:
    OAuthProvider provider_;
    std::string code_;
    DeviceAuthRequest deviceAuth_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::OAuthExchangeRequest)
