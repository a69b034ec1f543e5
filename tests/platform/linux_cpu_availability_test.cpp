// The CPUs this process may use, read from the running system and from a made-up /proc and cgroup tree.
#include "platform/linux/system/linux_cpu_availability.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.h"

namespace zd {
namespace {

TEST(LinuxCpuAvailabilityTest, ReadsTheRunningSystem) {
    LinuxCpuAvailability cpus;
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(static_cast<int>(cpus.allowedCpus().size()), CPU_COUNT(&set));
    EXPECT_NE(cpus.cpuTimes().find("\ncpu0 "), std::string::npos);
    EXPECT_GT(cpus.clockTicksPerSecond(), 0);
    // This thread's work shows in the process's CPU time, however little of the CPU a loaded
    // machine leaves it.
    const double before = cpus.processCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    volatile unsigned long x = 0;
    while (cpus.processCpuSeconds() - before <= 0.01 && std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 1000000; ++i) x = x + 1;
    EXPECT_GT(cpus.processCpuSeconds() - before, 0.01);
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The tightest "cpu.max" of the process's group and the groups above it, below the cgroup2 mount.
TEST(LinuxCpuAvailabilityTest, TheQuotaIsTheTightestLimitOnTheWayToTheRoot) {
    struct Case {
        const char* name;
        std::string group;       // the "0::" line's path
        std::string mountRoot;   // the hierarchy's root the mount shows
        std::vector<std::pair<std::string, std::string>> limits;  // group below the mount, cpu.max
        std::optional<double> quota;
    };
    const Case cases[] = {
        {"no limit anywhere", "/user.slice/app", "/", {{"user.slice/app", "max 100000"}, {"user.slice", "max 100000"}}, {}},
        {"the group's own", "/user.slice/app", "/", {{"user.slice/app", "150000 100000"}}, 1.5},
        {"a parent's is tighter", "/a/b", "/", {{"a/b", "400000 100000"}, {"a", "200000 100000"}}, 2.0},
        {"the group's is tighter", "/a/b", "/", {{"a/b", "50000 100000"}, {"a", "200000 100000"}}, 0.5},
        {"a mount of a sub-tree", "/container/job", "/container", {{"job", "300000 100000"}}, 3.0},
        {"the root group", "/", "/", {}, {}},
        {"garbage", "/a", "/", {{"a", "lots 100000"}}, {}},
    };
    for (const Case& c : cases) {
        const test::TempDir root;
        const auto mount = root / "cgroup";
        write(root / "proc/self/cgroup", "12:cpu,cpuacct:/ignored\n0::" + c.group + "\n");
        write(root / "proc/self/mountinfo", "22 1 0:20 / /proc rw - proc proc rw\n"
                                            "30 22 0:26 " + c.mountRoot + " " + mount.string() +
                                                " rw,nosuid shared:9 - cgroup2 cgroup2 rw\n");
        std::filesystem::create_directories(mount);
        for (const auto& [group, limit] : c.limits) write(mount / group / "cpu.max", limit + "\n");
        EXPECT_EQ(LinuxCpuAvailability(root / "proc").quotaCpus(), c.quota) << c.name;
    }
    const test::TempDir root;
    write(root / "proc/self/cgroup", "0::/a\n");
    write(root / "proc/self/mountinfo", "22 1 0:20 / /proc rw - proc proc rw\n");
    EXPECT_EQ(LinuxCpuAvailability(root / "proc").quotaCpus(), std::nullopt) << "no cgroup2 mount";
}

}  // namespace
}  // namespace zd
