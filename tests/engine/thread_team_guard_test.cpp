// The guard that stops whisper.cpp's thread team spinning while other work wants the cores.
#include "engine/thread_team_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(ThreadTeamGuardTest, StopsTheSpinningWhenMoreTasksWantTheCoresThanThereAre) {
    std::atomic<bool> stop = false;
    std::vector<std::thread> load;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores + 4; ++i) {
        load.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    bool throttled = false;
    {
        const ThreadTeamGuard guard;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(throttled = guard.throttled()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stop = true;
    for (auto& thread : load) thread.join();
    EXPECT_TRUE(throttled);
}

}  // namespace
}  // namespace zd
