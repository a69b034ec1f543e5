/*
 * Converts a device to and from a JSON object with the keys "id", "name" and
 * "isInternalMicrophone"; decoding requires all three.
 */
#include "foundation/microphone_device.h"

namespace zd {

MicrophoneDevice MicrophoneDevice::fromJSON(const Json& json) {
    auto id = JSONCoding::requireString(json, "id");
    auto name = JSONCoding::requireString(json, "name");
    auto internal = JSONCoding::requireBool(json, "isInternalMicrophone");
    return MicrophoneDevice(std::move(id), std::move(name), internal);
}

Json MicrophoneDevice::toJSON() const {
    Json json = Json::object();
    json["id"] = id_;
    json["name"] = name_;
    json["isInternalMicrophone"] = isInternalMicrophone_;
    return json;
}

}  // namespace zd
