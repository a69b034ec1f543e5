/*
 * Pairs the installation's app UUID with the machine's facts. Both are fixed at construction and
 * read through const references; the JSON coding lives in the source file.
 */
#pragma once

#include <string>

#include "foundation/device_information.h"
#include "foundation/json_coding.h"

namespace zd {

// Identifies the installation and the machine to the service.
class DeviceAuthRequest {
public:
    DeviceAuthRequest(std::string appUUID, DeviceInformation deviceInformation)
        : appUUID_(std::move(appUUID)), deviceInformation_(std::move(deviceInformation)) {}

    // The returned references are valid only as long as this object lives.
    const std::string& appUUID() const { return appUUID_; }
    const DeviceInformation& deviceInformation() const { return deviceInformation_; }

    static DeviceAuthRequest fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string appUUID_;
    DeviceInformation deviceInformation_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::DeviceAuthRequest)
