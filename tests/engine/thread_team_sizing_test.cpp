// The transcription team's size and the load test, from the CPU counters.
#include "engine/thread_team_sizing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zd {
namespace {

// A /proc/stat text: per CPU, the ticks it spent busy (user), idle, in I/O wait and stolen in a
// window, on top of counters far from zero; two texts of the same base differ by the window.
struct Cpu {
    long busy = 0, idle = 0, iowait = 0, steal = 0;
};

std::string stat(const std::vector<Cpu>& cpus, long base) {
    long busy = 0, idle = 0;
    std::string perCpu;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        const Cpu& c = cpus[i];
        const long user = base + c.busy, idleTicks = base + c.idle;
        busy += user;
        idle += idleTicks;
        perCpu += "cpu" + std::to_string(i) + " " + std::to_string(user) + " 0 " + std::to_string(base / 4) + " " +
                  std::to_string(idleTicks) + " " + std::to_string(c.iowait) + " 0 3 " + std::to_string(c.steal) +
                  " 0 0\n";
    }
    return "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n" + perCpu +
           "intr 123 4 5\nctxt 999\nbtime 1\nprocs_running 3\n";
}

// The counters before any window.
std::string start(int count) { return stat(std::vector<Cpu>(static_cast<std::size_t>(count)), 1000); }

// Every CPU of `count` busy for `busyTicks` of a 10-tick window and idle for the rest.
std::vector<Cpu> uniform(int count, long busyTicks) {
    return std::vector<Cpu>(static_cast<std::size_t>(count), Cpu{busyTicks, 10 - busyTicks});
}

std::vector<int> range(int from, int to) {
    std::vector<int> cpus;
    for (int cpu = from; cpu < to; ++cpu) cpus.push_back(cpu);
    return cpus;
}

TEST(ThreadTeamSizingTest, TheTeamGetsTheIdleCpusOfThoseItMayUse) {
    const std::string before = start(8);
    std::vector<Cpu> lowHalfBusy = uniform(8, 0);
    for (int i = 0; i < 4; ++i) lowHalfBusy[i] = {10, 0};
    std::vector<Cpu> oneBusy = uniform(8, 0);
    oneBusy[3] = {10, 0};
    std::vector<Cpu> desktop = uniform(8, 0);
    desktop[0] = {6, 4};
    desktop[5] = {3, 7};
    std::vector<Cpu> waiting = uniform(8, 0);
    for (auto& cpu : waiting) cpu = {0, 2, 8};  // I/O wait is idle time
    std::vector<Cpu> stolen = uniform(8, 0);
    for (auto& cpu : stolen) cpu = {0, 4, 0, 6};  // the hypervisor's is not
    struct Case {
        const char* name;
        std::vector<int> cpus;
        std::optional<double> quota;
        std::vector<Cpu> window;
        int team;
    };
    const Case cases[] = {
        {"quiet machine", range(0, 8), {}, uniform(8, 0), 8},
        {"others use less than one CPU", range(0, 8), {}, desktop, 8},
        {"one CPU busy", range(0, 8), {}, oneBusy, 7},
        {"half of each CPU busy", range(0, 8), {}, uniform(8, 5), 4},
        {"every CPU busy", range(0, 8), {}, uniform(8, 10), 1},
        {"load pinned to four CPUs", range(0, 8), {}, lowHalfBusy, 4},
        {"the load is on CPUs we may not use", range(4, 8), {}, lowHalfBusy, 4},
        {"the load is on the CPUs we may use", range(0, 4), {}, lowHalfBusy, 1},
        {"I/O wait", range(0, 8), {}, waiting, 8},
        {"stolen time", range(0, 8), {}, stolen, 3},
        {"quota of two CPUs", range(0, 8), 2.0, uniform(8, 0), 2},
        {"quota rounds up", range(0, 8), 1.5, uniform(8, 0), 2},
        {"tiny quota", range(0, 8), 0.1, uniform(8, 0), 1},
        {"quota above the CPUs", range(0, 8), 32.0, uniform(8, 0), 8},
        {"two CPUs, a desktop's bursts", range(0, 2), {}, std::vector<Cpu>{{9, 1}, {0, 10}}, 2},
        {"two CPUs, one busy", range(0, 2), {}, std::vector<Cpu>{{10, 0}, {0, 10}}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadTeamSizing::teamSize(c.cpus, c.quota, before, stat(c.window, 1000)), c.team) << c.name;
    }
}

TEST(ThreadTeamSizingTest, CountersThatSayNothingGiveTheWholeQuota) {
    const std::string before = start(8);
    const std::string busy = stat(uniform(8, 10), 1000);
    struct Case {
        const char* name;
        std::vector<int> cpus;
        std::string before, after;
    };
    const Case cases[] = {
        {"no time passed", range(0, 8), before, before},
        {"a CPU missing from the counters", range(0, 9), before, busy},
        {"counters went backwards", range(0, 8), busy, before},
        {"unreadable", range(0, 8), "", ""},
        {"not the counters' format", range(0, 8), "cpu0 x y z\n", "cpu0 1 2\n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ThreadTeamSizing::idleCpus(c.cpus, c.before, c.after)) << c.name;
        EXPECT_EQ(ThreadTeamSizing::teamSize(c.cpus, {}, c.before, c.after), static_cast<int>(c.cpus.size())) << c.name;
        EXPECT_EQ(ThreadTeamSizing::teamSize(c.cpus, 3.0, c.before, c.after), 3) << c.name;
    }
}

// Over a window of 10 ticks at 100 a second (0.1 s), every CPU busy: what this process used is
// not load, what others used beyond the CPUs the team leaves them is.
TEST(ThreadTeamSizingTest, LoadArrivesWhenOthersTakeMoreThanTheTeamLeavesThem) {
    const std::string before = start(8);
    const std::string busy = stat(uniform(8, 10), 1000);
    struct Case {
        const char* name;
        int team;
        double ownSeconds;
        double others;
        bool oversubscribed;
    };
    const Case cases[] = {
        {"the team spins alone", 8, 0.8, 0.0, false},
        {"the team and a desktop", 8, 0.7, 1.0, false},
        {"eight programs beside the team", 8, 0.4, 4.0, true},
        {"two programs beside the team", 8, 0.62, 1.8, true},
        {"others on the CPUs the team left", 4, 0.4, 4.0, false},
        {"others beyond those", 4, 0.2, 6.0, true},
        {"own time above the window's", 8, 2.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            const auto others = ThreadTeamSizing::othersBusyCpus(range(0, 8), before, busy, c.ownSeconds, 100);
            ASSERT_TRUE(others) << c.name;
            EXPECT_NEAR(*others, c.others, 1e-9) << c.name;
            EXPECT_EQ(ThreadTeamSizing::oversubscribed(8, c.team, *others), c.oversubscribed) << c.name;
        }();
    }
    EXPECT_FALSE(ThreadTeamSizing::othersBusyCpus(range(0, 8), busy, busy, 0, 100));
}

}  // namespace
}  // namespace zd
