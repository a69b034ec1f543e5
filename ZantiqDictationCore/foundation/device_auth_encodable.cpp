/*
 * Writes a body's device authentication flat into its JSON object and reads it back through
 * DeviceAuthRequest's own decoder.
 */
#include "foundation/device_auth_encodable.h"

namespace zd {

void DeviceAuthEncodable::encodeDeviceAuth(Json& container) const {
    const DeviceAuthRequest& auth = deviceAuth();
    container["app_uuid"] = auth.appUUID();
    container["device_information"] = auth.deviceInformation().toJSON();
}

DeviceAuthRequest DeviceAuthEncodable::decodeDeviceAuth(const Json& container) {
    return DeviceAuthRequest::fromJSON(container);
}

}  // namespace zd
