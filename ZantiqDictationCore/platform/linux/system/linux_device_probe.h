#pragma once

#include <filesystem>

#include "platform/device_probe.h"

namespace zd {

// Reads /sys and /proc (roots injectable for tests):
// - "hw.model": /sys/class/dmi/id/product_name, else the device tree's model, else
//   "Linux " + the machine architecture (virtual machines often have no DMI table);
// - "machdep.cpu.brand_string": the first "model name" of /proc/cpuinfo (or "Hardware",
//   "Processor", "cpu model" on other architectures), else the machine architecture;
// - memory: the memory blocks of /sys/devices/system/memory (installed memory; MemTotal leaves
//   out what the firmware and kernel keep), else MemTotal of /proc/meminfo.
class LinuxDeviceProbe : public DeviceProbe {
public:
    LinuxDeviceProbe() : LinuxDeviceProbe("/sys", "/proc") {}
    LinuxDeviceProbe(std::filesystem::path sysRoot, std::filesystem::path procRoot)
        : sys_(std::move(sysRoot)), proc_(std::move(procRoot)) {}

    std::optional<Bytes> systemValue(const std::string& name) override;
    std::uint64_t physicalMemory() override;

private:
    std::optional<Bytes> hardwareModel();
    std::optional<Bytes> cpuBrand();
    std::uint64_t memoryFromBlocks();
    std::uint64_t memoryFromMeminfo();

    std::filesystem::path sys_;
    std::filesystem::path proc_;
};

}  // namespace zd
