#pragma once

#include <string>

#include "foundation/json_coding.h"

namespace zd {

// Facts about the machine sent with every sign-in exchange and token request.
class DeviceInformation {
public:
    // Stores the texts unchanged; `ram` is whole GiB followed by " GB" (built by the caller).
    DeviceInformation(std::string deviceModel, std::string cpuModel, std::string ram)
        : deviceModel_(std::move(deviceModel)), cpuModel_(std::move(cpuModel)), ram_(std::move(ram)) {}

    const std::string& deviceModel() const { return deviceModel_; }
    const std::string& cpuModel() const { return cpuModel_; }
    const std::string& ram() const { return ram_; }

    static DeviceInformation fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string deviceModel_;
    std::string cpuModel_;
    std::string ram_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::DeviceInformation)
