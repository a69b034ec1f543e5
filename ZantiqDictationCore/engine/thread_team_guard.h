#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_availability.h"

struct ggml_tensor;

namespace zd {

// Sizes whisper.cpp's OpenMP thread team to the CPUs free when a transcription starts, and keeps
// the team from spinning once other work comes to its CPUs in the middle of one.
//
// Waiting team threads spin a while before they sleep (libgomp's default wait, or what the user
// set with OMP_WAIT_POLICY / GOMP_SPINCOUNT): on a quiet machine that saves a wake-up at each of the
// thousands of barriers of a transcription. When other programs want the team's CPUs, those
// spinning threads take them from the very thread everyone waits for, and a transcription takes
// many times longer. libgomp documents that its threads spin only briefly (100 turns) while it
// runs more OpenMP threads than the process has CPUs. So while a guard lives (one transcription),
// a watcher thread compares how busy the CPUs are with what this process uses; once other
// programs take more than the team leaves them for two looks in a row, the watcher starts, through
// whisper.cpp's CPU back end, an OpenMP team of one thread more than the CPUs whose threads sleep
// until the guard ends. From then on every wait of the transcription's team is short.
class ThreadTeamGuard {
public:
    // How long one look at the CPUs lasts: long enough for the counters' 10 ms ticks.
    static constexpr std::chrono::milliseconds kWindow{50};

    struct Choice {
        int team = 1;
        int allowedCpus = 0;
        std::optional<double> quotaCpus;
        std::optional<double> idleCpus;  // none when the counters could not be read
    };

    // The team for a transcription starting now, from a look at the CPUs over `window` (the call
    // sleeps that long).
    static Choice chooseTeam(CpuAvailability& cpus, std::chrono::milliseconds window = kWindow);

    // A look at the CPUs begun earlier (while the user speaks), ended by chooseTeam(cpus, look).
    struct Look {
        std::string before;
        double ownCpuSeconds = 0;
        std::chrono::steady_clock::time_point at;
    };
    static Look beginLook(CpuAvailability& cpus);
    // The team from what other programs left free since `look` began; the work of this process
    // meanwhile (the recording, the model's load) does not count. A look shorter than `window`
    // waits out the rest first.
    static Choice chooseTeam(CpuAvailability& cpus, const Look& look, std::chrono::milliseconds window = kWindow);

    // Watches for load while a team of `teamSize` threads transcribes (a team of one never waits
    // and is not watched). The CPU back end must be loaded.
    explicit ThreadTeamGuard(int teamSize, std::shared_ptr<CpuAvailability> cpus = CpuAvailability::system());
    ~ThreadTeamGuard();
    ThreadTeamGuard(const ThreadTeamGuard&) = delete;
    ThreadTeamGuard& operator=(const ThreadTeamGuard&) = delete;

    // Whether the sleeping team is running, i.e. the transcription's team spins briefly.
    bool throttled() const;

private:
    void watch(int teamSize);
    void runSleepingTeam(int threads);
    static void sleepInTeam(ggml_tensor*, const ggml_tensor*, int ith, int nth, void* guard);

    const std::shared_ptr<CpuAvailability> cpus_;
    const std::vector<int> allowed_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool throttled_ = false;
    std::thread watcher_;
};

}  // namespace zd
