// The guard that stops whisper.cpp's thread team spinning once other work comes to its CPUs.
#include "engine/thread_team_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "engine/whisper_wrapper.h"
#include "support/process_end.h"
#include "support/wait.h"

namespace zd {
namespace {

int threadsOfThisProcess() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator()));
}

// Threads of this process that spin, as a waiting team does.
class Spinning {
public:
    explicit Spinning(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~Spinning() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> threads_;
};

// Other programs that keep a CPU busy each, for as long as this lives.
class OtherPrograms {
public:
    explicit OtherPrograms(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~OtherPrograms() {
        for (pid_t pid : pids_) test::endProcess(pid, std::chrono::milliseconds(0));
    }

private:
    std::vector<pid_t> pids_;
};

// A team as wide as the CPUs spins; then as many other programs start. The guard must tell the
// team's own time from theirs and start its sleeping team of one thread more than the CPUs (what
// makes libgomp's waits short), and those threads must end with the guard.
TEST(ThreadTeamGuardTest, LoadArrivingInTheMiddleStartsTheSleepingTeam) {
    const auto wrapper = std::make_shared<WhisperWrapper>();  // loads the CPU back end
    const int cpus = static_cast<int>(CpuAvailability::system()->allowedCpus().size());
    if (cpus < 2) GTEST_SKIP() << "a team of one never spins";
    const int before = threadsOfThisProcess();
    {
        const Spinning team(cpus - 1);  // and the test's own thread, which mostly sleeps
        const ThreadTeamGuard guard(cpus);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const OtherPrograms load(cpus + 2);
        EXPECT_TRUE(test::waitUntil([&] { return guard.throttled(); }, std::chrono::seconds(20)));
        EXPECT_GE(threadsOfThisProcess() - before, (cpus - 1) + 1 + cpus) << "the team, the watcher, the sleepers";
    }
    EXPECT_TRUE(test::waitUntil([&] { return threadsOfThisProcess() == before; }, std::chrono::seconds(5)))
        << threadsOfThisProcess() - before << " threads left";
}

// A team of one never waits: nothing watches it.
TEST(ThreadTeamGuardTest, ATeamOfOneIsNotWatched) {
    const int before = threadsOfThisProcess();
    const ThreadTeamGuard guard(1);
    EXPECT_EQ(threadsOfThisProcess(), before);
    EXPECT_FALSE(guard.throttled());
}

}  // namespace
}  // namespace zd

namespace zd {
namespace {

// Counters the test writes: four CPUs, and this process's own CPU time.
class ScriptedCpus : public CpuAvailability {
public:
    std::vector<int> allowedCpus() override { return {0, 1, 2, 3}; }
    std::optional<double> quotaCpus() override { return std::nullopt; }
    std::string cpuTimes() override { return times; }
    long clockTicksPerSecond() override { return 100; }
    double processCpuSeconds() override { return ownSeconds; }

    // Every CPU busy `busy` and idle `idle` ticks since boot.
    void set(long busy, long idle) {
        times.clear();
        for (int cpu = 0; cpu < 4; ++cpu)
            times += "cpu" + std::to_string(cpu) + " " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n";
    }
    std::string times;
    double ownSeconds = 0;
};

// The look begun when the recording started spans it: the work of other programs meanwhile sizes
// the team, this process's own (the recording, the model's load) does not.
TEST(ThreadTeamGuardTest, ALookBegunAtTheRecordingLeavesOutThisProcesssOwnWork) {
    const struct {
        const char* name;
        double ownSeconds;
        int team;
    } cases[] = {
        {"half of every CPU was this process's", 20.0, 4},
        {"half of every CPU was other programs'", 0.0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCpus cpus;
        cpus.set(1000, 1000);
        auto look = ThreadTeamGuard::beginLook(cpus);
        look.at -= std::chrono::seconds(10);  // begun ten seconds ago: nothing left to wait
        cpus.set(1500, 1500);                 // 500 of each CPU's 1000 ticks were busy
        cpus.ownSeconds = c.ownSeconds;
        const auto choice = ThreadTeamGuard::chooseTeam(cpus, look);
        EXPECT_EQ(choice.team, c.team);
        EXPECT_EQ(choice.allowedCpus, 4);
    }
}

}  // namespace
}  // namespace zd
