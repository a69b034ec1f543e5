/*
 * Encodes the three machine texts as the string members "device_model", "cpu_model" and "ram". It
 * decodes them back by reading each member through JSONCoding::requireString.
 */
#include "foundation/device_information.h"

namespace zd {

DeviceInformation DeviceInformation::fromJSON(const Json& json) {
    auto deviceModel = JSONCoding::requireString(json, "device_model");
    auto cpuModel = JSONCoding::requireString(json, "cpu_model");
    auto ram = JSONCoding::requireString(json, "ram");
    return DeviceInformation(std::move(deviceModel), std::move(cpuModel), std::move(ram));
}

Json DeviceInformation::toJSON() const {
    Json json = Json::object();
    json["device_model"] = deviceModel_;
    json["cpu_model"] = cpuModel_;
    json["ram"] = ram_;
    return json;
}

}  // namespace zd
