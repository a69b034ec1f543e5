// The guard that stops whisper.cpp's thread team spinning while other work wants the cores.
#include "engine/thread_team_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

namespace zd {
namespace {

TEST(ThreadTeamGuardTest, ReadsTheRunningTasksFromLoadavg) {
    struct Case {
        std::string_view text;
        std::optional<int> running;
    };
    const Case cases[] = {
        {"0.52 0.58 0.59 3/912 12345\n", 3},
        {"12.00 8.00 4.00 17/1024 99", 17},
        {"0.00 0.00 0.00 1/1 1", 1},
        {"", std::nullopt},
        {"0.52 0.58 0.59", std::nullopt},
        {"0.52 0.58 0.59 ", std::nullopt},
        {"0.52 0.58 0.59 x/912 12345", std::nullopt},
        {"0.52 0.58 0.59 3 12345", std::nullopt},
        {"0.52 0.58 0.59 3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadTeamGuard::runnableTasks(c.text), c.running) << '"' << c.text << '"';
    }
}

TEST(ThreadTeamGuardTest, TheTeamGetsTheCoresOthersLeaveFree) {
    struct Case {
        int cores, others, team;
    };
    const Case cases[] = {
        {8, 0, 8}, {8, 2, 6}, {8, 7, 1}, {8, 8, 1}, {8, 20, 1}, {8, -1, 8}, {1, 0, 1}, {1, 3, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadTeamGuard::teamSize(c.cores, c.others), c.team) << c.cores << " cores, " << c.others << " others";
    }
}

int threadsOfThisProcess() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator()));
}

// Spinning threads, more than the cores, for as long as it lives.
class Load {
public:
    explicit Load(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~Load() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> threads_;
};

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

TEST(ThreadTeamGuardTest, ABusyMachineGetsATeamOfOne) {
    const Load load(kCores + 4);
    EXPECT_EQ(ThreadTeamGuard::teamSize(), 1);
}

// Once load arrives, the guard parks enough OpenMP threads that the team's and its own outnumber
// the cores, whatever the team's size: only then does libgomp shorten its spin.
TEST(ThreadTeamGuardTest, StopsTheSpinningWhenMoreTasksWantTheCoresThanThereAre) {
    if (kCores < 2) GTEST_SKIP() << "a team of one never spins";
    for (const int team : {kCores, 2}) {
        const Load load(kCores + 4);
        const int before = threadsOfThisProcess();
        bool throttled = false;
        int added = 0;
        {
            const ThreadTeamGuard guard(team);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!(throttled = guard.throttled()) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            added = threadsOfThisProcess() - before;
        }
        EXPECT_TRUE(throttled) << "team of " << team;
        // The watcher and the parked threads.
        EXPECT_EQ(added, 1 + std::max(1, kCores - team + 1)) << "team of " << team;
    }
}

}  // namespace
}  // namespace zd
