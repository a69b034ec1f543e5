#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace zd {

// Sizes whisper.cpp's OpenMP thread team to the cores other programs leave free, and keeps the team
// from spinning while more work than that wants the cores.
//
// The team meets at a barrier after every step of the network, thousands of times a transcription,
// so it goes at the pace of its slowest thread: one thread that shares its core with another
// program holds up all the others. A team as large as the cores other programs leave free runs at
// nearly the quiet machine's pace; one thread more than that runs several times slower (with two
// of eight cores busy, a team of six took 1.4 s where a team of eight took 5.6 s). teamSize()
// looks at the machine just before a transcription starts.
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
    // Watches for load while a team of `teamSize` threads transcribes.
    explicit ThreadTeamGuard(int teamSize);
    ~ThreadTeamGuard();
    ThreadTeamGuard(const ThreadTeamGuard&) = delete;
    ThreadTeamGuard& operator=(const ThreadTeamGuard&) = delete;

    // Whether the team was switched to the short spin (for the benchmark).
    bool throttled() const;

    // The tasks running or ready to run on the whole system, from the text of /proc/loadavg
    // ("0.52 0.58 0.59 3/912 12345": the 3); none when the text is not of that form.
    static std::optional<int> runnableTasks(std::string_view loadavg);

    // The team for `cores` cores while `othersRunning` other tasks want them: the free cores, at
    // least one thread.
    static int teamSize(int cores, int othersRunning);

    // The team for a transcription started now: the machine's cores less the tasks that kept
    // running through a few looks at it over a few milliseconds (a desktop's short bursts do not
    // count). All the cores when the system does not say.
    static int teamSize();

private:
    void watch(int cores, int parkedThreads);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool throttled_ = false;
    std::thread watcher_;
};

}  // namespace zd
