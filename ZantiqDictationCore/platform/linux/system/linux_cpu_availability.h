#pragma once

#include <filesystem>

#include "platform/cpu_availability.h"

namespace zd {

// The affinity set from sched_getaffinity, the quota from the cgroup v2 "cpu.max" files of the
// process's group and every group above it (found through /proc/self/cgroup and the cgroup2 mount
// of /proc/self/mountinfo), the counters from /proc/stat and the process's CPU clock. The /proc root
// is injectable for tests (the mount points it names are used as they stand).
class LinuxCpuAvailability : public CpuAvailability {
public:
    LinuxCpuAvailability() : LinuxCpuAvailability("/proc") {}
    explicit LinuxCpuAvailability(std::filesystem::path procRoot) : proc_(std::move(procRoot)) {}

    std::vector<int> allowedCpus() override;
    std::optional<double> quotaCpus() override;
    std::string cpuTimes() override;
    long clockTicksPerSecond() override;
    double processCpuSeconds() override;

    // The limit of one "cpu.max" file's text ("150000 100000": 1.5; "max 100000": none).
    static std::optional<double> parseCpuMax(const std::string& text);

private:
    std::filesystem::path proc_;
};

}  // namespace zd
