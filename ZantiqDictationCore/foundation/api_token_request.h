/*
 * Declares the token refresh request, an immutable value holding a refresh token and the device
 * auth fields. Its deviceAuth() override gives DeviceAuthEncodable's encode and decode helpers the
 * fields they write and read.
 */
#pragma once

#include <string>

#include "foundation/device_auth_encodable.h"

namespace zd {

// Body of the token refresh call: "refresh_token", "app_uuid", "device_information".
class ApiTokenRequest : public DeviceAuthEncodable {
public:
    ApiTokenRequest(std::string refreshToken, DeviceAuthRequest deviceAuth)
        : refreshToken_(std::move(refreshToken)), deviceAuth_(std::move(deviceAuth)) {}

    const std::string& refreshToken() const { return refreshToken_; }
    const DeviceAuthRequest& deviceAuth() const override { return deviceAuth_; }

    static ApiTokenRequest fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string refreshToken_;
    DeviceAuthRequest deviceAuth_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::ApiTokenRequest)
