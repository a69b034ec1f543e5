#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/device_information.h"
#include "platform/device_probe.h"

namespace zd {

// The machine facts sent with sign-in and token requests. Holds no state of its own.
class DeviceInformationService {
public:
    DeviceInformationService() : DeviceInformationService(DeviceProbe::system()) {}
    explicit DeviceInformationService(std::shared_ptr<DeviceProbe> probe) : probe_(std::move(probe)) {}

    std::string getDeviceModel() const { return sysctlString("hw.model"); }
    std::string getCPUModel() const { return sysctlString("machdep.cpu.brand_string"); }
    // The value's bytes up to the first zero byte, as UTF-8 with every ill-formed sequence
    // replaced by U+FFFD; the empty text when the system has no value under the name.
    std::string sysctlString(const std::string& name) const;
    // Installed memory in whole GiB, truncated (15.99 gives 15).
    std::int64_t getRAMInGB() const;

    // The record with "ram" = getRAMInGB() + " GB".
    DeviceInformation deviceInformation() const;

private:
    std::shared_ptr<DeviceProbe> probe_;
};

}  // namespace zd
