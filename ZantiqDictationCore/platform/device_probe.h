#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zd {

// Machine facts by the system-control names the device information uses: "hw.model" (hardware
// model) and "machdep.cpu.brand_string" (CPU brand), plus the installed physical memory.
class DeviceProbe {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~DeviceProbe() = default;
    // The value's raw bytes as the system holds them; none when it has no value under the name.
    virtual std::optional<Bytes> systemValue(const std::string& name) = 0;
    // Installed physical memory in bytes.
    virtual std::uint64_t physicalMemory() = 0;

    static std::shared_ptr<DeviceProbe> system();
};

}  // namespace zd
