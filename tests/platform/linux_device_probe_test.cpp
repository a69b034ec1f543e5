/*
 * Tests LinuxDeviceProbe against made-up sys and proc trees and against the running machine. The
 * fixture builds the probe on two empty temporary directories before any test writes to them, so
 * the expectations rely on each query reading the files at call time. Where files are missing, the
 * expected fallbacks are built from the running kernel's machine name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <sys/utsname.h>

#include "platform/linux/system/linux_device_probe.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

std::string text(const std::optional<DeviceProbe::Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// The machine field of uname, which both fallbacks are built from.
std::string arch() {
    utsname u{};
    uname(&u);
    return u.machine;
}

class LinuxDeviceProbeTest : public ::testing::Test {
protected:
    test::TempDir sys, proc;
    // Declared after sys and proc, so both directories exist before the probe is given their
    // paths.
    LinuxDeviceProbe probe{sys.path(), proc.path()};
};

TEST_F(LinuxDeviceProbeTest, ModelAndCPUFromTheirFiles) {
    sys.write("class/dmi/id/product_name", "ThinkPad X1 Carbon\n");
    proc.write("cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7\n\nprocessor\t: 1\nmodel name\t: other\n");
    EXPECT_EQ(text(probe.systemValue("hw.model")), "ThinkPad X1 Carbon");
    EXPECT_EQ(text(probe.systemValue("machdep.cpu.brand_string")), "Intel(R) Core(TM) i7");
    EXPECT_EQ(text(probe.systemValue("kern.unknown")), "<none>");
}

TEST_F(LinuxDeviceProbeTest, FallbacksWhenFilesAreMissingOrUnreadable) {
    EXPECT_EQ(text(probe.systemValue("hw.model")), "Linux " + arch());
    EXPECT_EQ(text(probe.systemValue("machdep.cpu.brand_string")), arch());

    // A directory where a file should be cannot be read as one.
    std::filesystem::create_directories(sys / "class/dmi/id/product_name");
    std::filesystem::create_directories(proc / "cpuinfo");
    EXPECT_EQ(text(probe.systemValue("hw.model")), "Linux " + arch());
    EXPECT_EQ(text(probe.systemValue("machdep.cpu.brand_string")), arch());

    // Device-tree machines (ARM boards) and their cpuinfo field.
    std::filesystem::remove_all(proc / "cpuinfo");
    // The 23 bytes include a trailing NUL.
    sys.write("firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B\0", 23));
    proc.write("cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\n");
    // Comparing through c_str() stops at the first NUL, so a returned trailing NUL does not fail
    // the check.
    EXPECT_EQ(text(probe.systemValue("hw.model")).c_str(), std::string("Raspberry Pi 4 Model B"));
    EXPECT_EQ(text(probe.systemValue("machdep.cpu.brand_string")), "BCM2835");
}

TEST_F(LinuxDeviceProbeTest, InstalledMemoryFromBlocksElseMemTotal) {
    proc.write("meminfo", "MemTotal:       24682156 kB\nMemFree:        1000 kB\n");
    EXPECT_EQ(probe.physicalMemory(), 24682156ULL * 1024);

    sys.write("devices/system/memory/block_size_bytes", "8000000\n");
    // Only the memoryN directories count as blocks: 4 of them at block size 0x8000000 (128 MiB)
    // make 512 MiB. The auto_online_blocks file and the power directory are not counted.
    for (int i : {0, 1, 2, 10}) std::filesystem::create_directories(sys / ("devices/system/memory/memory" + std::to_string(i)));
    sys.write("devices/system/memory/auto_online_blocks", "online\n");
    std::filesystem::create_directories(sys / "devices/system/memory/power");
    EXPECT_EQ(probe.physicalMemory(), 4ULL * 0x8000000);

    // An unparsable block size drops back to MemTotal: 24682156 kB × 1024 bytes.
    sys.write("devices/system/memory/block_size_bytes", "garbage");
    EXPECT_EQ(probe.physicalMemory(), 24682156ULL * 1024);
}

TEST(LinuxDeviceProbeMachineTest, ReportsInstalledNotUsableMemory) {
    LinuxDeviceProbe probe;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    // Reads only the first key and number, which the assertion below expects to be MemTotal.
    meminfo >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    const double usableGiB = static_cast<double>(kib) / 1024 / 1024;
    const double installedGiB = static_cast<double>(probe.physicalMemory()) / (1ULL << 30);
    EXPECT_GE(installedGiB, usableGiB);
    // The rounding is checked only where the memory-block files exist.
    if (std::filesystem::exists("/sys/devices/system/memory/block_size_bytes")) {
        // The kernel and firmware keep less than a GiB: installed memory is the usable figure
        // rounded up (24 on a 24 GiB machine whose MemTotal reads 23.5).
        EXPECT_EQ(static_cast<std::int64_t>(installedGiB), static_cast<std::int64_t>(std::ceil(usableGiB)));
    }
    EXPECT_FALSE(text(probe.systemValue("hw.model")).empty());
    EXPECT_FALSE(text(probe.systemValue("machdep.cpu.brand_string")).empty());
}

}  // namespace
}  // namespace zd
