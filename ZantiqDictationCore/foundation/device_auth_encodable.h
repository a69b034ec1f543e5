#pragma once

#include "foundation/device_auth_request.h"
#include "foundation/json_coding.h"

namespace zd {

// A request body that carries device authentication and writes it flat into its own object:
// "app_uuid" and "device_information" sit beside the body's own members, never nested.
class DeviceAuthEncodable {
public:
    virtual ~DeviceAuthEncodable() = default;
    virtual const DeviceAuthRequest& deviceAuth() const = 0;

    void encodeDeviceAuth(Json& container) const;

protected:
    // Reads the two flat members back into a DeviceAuthRequest.
    static DeviceAuthRequest decodeDeviceAuth(const Json& container);
};

}  // namespace zd
