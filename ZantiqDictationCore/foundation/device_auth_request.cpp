/*
 * Converts a DeviceAuthRequest to and from a JSON object with "app_uuid" and "device_information";
 * the nested record is coded by DeviceInformation.
 */
#include "foundation/device_auth_request.h"

namespace zd {

DeviceAuthRequest DeviceAuthRequest::fromJSON(const Json& json) {
    auto appUUID = JSONCoding::requireString(json, "app_uuid");
    auto info = DeviceInformation::fromJSON(JSONCoding::require(json, "device_information"));
    return DeviceAuthRequest(std::move(appUUID), std::move(info));
}

Json DeviceAuthRequest::toJSON() const {
    Json json = Json::object();
    json["app_uuid"] = appUUID_;
    json["device_information"] = deviceInformation_.toJSON();
    return json;
}

}  // namespace zd
