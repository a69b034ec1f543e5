#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zd {

// How many threads whisper.cpp's team gets, and when other work has come to the team's CPUs, from
// the facts CpuAvailability reads: the CPUs this process may use, its control group's CPU quota and
// two samples of the per-CPU time counters (the text of /proc/stat). Pure functions.
//
// The team meets at a barrier after every step of the network, thousands of times a transcription,
// so it goes at the pace of its slowest thread: a thread that shares its CPU with another program
// holds all the others up. The team therefore gets the CPUs that were idle over the last moment
// (rounded), at least one; when the others use less than one CPU between them (a desktop's own
// bursts) the machine counts as quiet and the team gets every CPU it may use.
class ThreadTeamSizing {
public:
    // The threads a quota allows on `allowed` CPUs: all of them without a quota, else the quota
    // rounded up (a team one thread wider than the quota loses less than one a thread narrower),
    // at least one.
    static int capacity(int allowed, std::optional<double> quotaCpus);

    // The idle CPUs' worth (0 to cpus.size()) among `cpus` between two /proc/stat texts: the idle
    // and I/O-wait share of their time. None when a CPU of the set is missing from either text, a
    // counter went backwards or no time passed.
    static std::optional<double> idleCpus(const std::vector<int>& cpus, std::string_view before, std::string_view after);

    // The team for a transcription starting now. All the quota allows when the counters say nothing.
    static int teamSize(const std::vector<int>& cpus, std::optional<double> quotaCpus, std::string_view before,
                        std::string_view after);
    // The same from the CPUs' worth of work other programs did (none: the counters said nothing).
    static int teamForOthersBusy(int allowed, std::optional<double> quotaCpus, std::optional<double> othersBusyCpus);

    // The CPUs' worth of work that other programs did on `cpus` between two /proc/stat texts, given
    // the CPU time this process used meanwhile (a spinning team is busy, but not load). None as for
    // idleCpus().
    static std::optional<double> othersBusyCpus(const std::vector<int>& cpus, std::string_view before,
                                                std::string_view after, double ownCpuSeconds, long ticksPerSecond);

    // Whether other work wants more of `allowed` CPUs than a team of `team` leaves it, by a margin
    // that a desktop's bursts and the counters' coarse ticks stay under.
    static bool oversubscribed(int allowed, int team, double othersBusyCpus);
};

}  // namespace zd
