/*
 * Reads what limits the CPUs this process may use: the affinity mask, the tightest cgroup v2 quota
 * along its group's path, the system's CPU counters and the process's own CPU time. The quota
 * joins two files under the /proc root. The cgroup text names the group, and the mountinfo text
 * names where the cgroup2 hierarchy is mounted and which part of it the mount shows. Together they
 * give the directories whose cpu.max files are read.
 */
#include "platform/linux/system/linux_cpu_availability.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zd {

namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A missing or unreadable file gives empty text, which every parser here treats as no match.
    if (in) text << in.rdbuf();
    return text.str();
}

// The process's group in the unified hierarchy: the "0::/path" line.
std::optional<std::string> unifiedGroup(const std::string& cgroupText) {
    std::istringstream lines(cgroupText);
    for (std::string line; std::getline(lines, line);) {
        // The first such line wins; without one (no unified hierarchy) no quota is found.
        if (line.starts_with("0::")) return line.substr(3);
    }
    return std::nullopt;
}

struct Mount {
    std::string root;
    std::filesystem::path point;
};

// The cgroup2 mount: "id parent major:minor root point options [tags...] - cgroup2 source options".
std::optional<Mount> unifiedMount(const std::string& mountinfoText) {
    std::istringstream lines(mountinfoText);
    for (std::string line; std::getline(lines, line);) {
        const auto separator = line.find(" - ");
        // The split is at " - " because the optional tags before it vary in number; the filesystem
        // type is the first word after it.
        if (separator == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type;
        after >> type;
        if (type != "cgroup2") continue;
        std::istringstream fields(line.substr(0, separator));
        std::string id, parent, device, root, point;
        // Root and mount point are the fourth and fifth fields; a shorter line is skipped.
        if (fields >> id >> parent >> device >> root >> point) return Mount{root, point};
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<CpuAvailability> CpuAvailability::system() {
    static const std::shared_ptr<CpuAvailability> availability = std::make_shared<LinuxCpuAvailability>();
    return availability;
}

std::vector<int> LinuxCpuAvailability::allowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // On failure the list is empty; only CPUs below CPU_SETSIZE can be reported.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

std::optional<double> LinuxCpuAvailability::parseCpuMax(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    double period = 0;
    // "150000 100000" reads quota "150000" and period 100000, giving 1.5 below. "max", a missing
    // period or a period of zero or less mean no limit.
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
    try {
        // std::stod throws on a quota that is not a number, which the catch turns into no limit.
        const double value = std::stod(quota);
        if (value <= 0) return std::nullopt;
        return value / period;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> LinuxCpuAvailability::quotaCpus() {
    const auto group = unifiedGroup(readText(proc_ / "self/cgroup"));
    const auto mount = unifiedMount(readText(proc_ / "self/mountinfo"));
    if (!group || !mount) return std::nullopt;
    // The group's path is relative to the root of the hierarchy the mount shows.
    std::string relative = *group;
    // Group "/user.slice/app" under mount root "/user.slice" becomes "/app", and then "app" once
    // the leading slashes go.
    if (mount->root != "/" && relative.starts_with(mount->root)) relative = relative.substr(mount->root.size());
    while (relative.starts_with("/")) relative.erase(0, 1);
    std::optional<double> tightest;
    std::filesystem::path dir = mount->point / relative;
    // With relative "a/b", this reads point/a/b, then point/a, then point itself, and keeps the
    // smallest limit. For example, 2.0 and 0.5 give 0.5.
    for (;;) {
        if (const auto limit = parseCpuMax(readText(dir / "cpu.max"))) {
            tightest = tightest ? std::min(*tightest, *limit) : *limit;
        }
        // The mount point itself is read before the loop stops, as its relative path is empty.
        if (relative.empty()) break;
        dir = dir.parent_path();
        relative = std::filesystem::path(relative).parent_path().string();
    }
    return tightest;
}

std::string LinuxCpuAvailability::cpuTimes() { return readText(proc_ / "stat"); }

long LinuxCpuAvailability::clockTicksPerSecond() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // 100 is used only when sysconf gives no positive answer.
    return ticks > 0 ? ticks : 100;
}

double LinuxCpuAvailability::processCpuSeconds() {
    timespec now{};
    // An unreadable clock gives zero seconds.
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace zd
