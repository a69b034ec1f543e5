#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace zd {

// Keeps whisper.cpp's OpenMP thread team from spinning while other programs want the cores.
//
// On a quiet machine the team's threads wait at their barriers by spinning: a thread that sleeps
// there costs a wake-up, and a transcription passes thousands of barriers. When other work wants
// the cores, those spinning threads take them from the very thread everyone waits for, and a
// transcription takes many times longer. libgomp switches to a very short spin by itself whenever
// it manages more threads than the process has CPUs. While one guard lives (one transcription),
// a watcher thread samples how many tasks the system is running; once two or more tasks too many
// want a core for some milliseconds in a row, it takes one extra thread into an OpenMP team of
// its own and keeps it (asleep) until the guard ends: from then on every wait of the team spins
// briefly, then sleeps. A build that starts in the middle of a dictation is caught the same way.
class ThreadTeamGuard {
public:
    ThreadTeamGuard();
    ~ThreadTeamGuard();
    ThreadTeamGuard(const ThreadTeamGuard&) = delete;
    ThreadTeamGuard& operator=(const ThreadTeamGuard&) = delete;

    // Whether the team was switched to the short spin (for the benchmark).
    bool throttled() const;

    // The tasks running or ready to run on the whole system, from the text of /proc/loadavg
    // ("0.52 0.58 0.59 3/912 12345": the 3); none when the text is not of that form.
    static std::optional<int> runnableTasks(std::string_view loadavg);

private:
    void watch(int cores);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool throttled_ = false;
    std::thread watcher_;
};

}  // namespace zd
