/*
 * Turns two snapshots of per-CPU tick lines into CPUs' worth of idle and busy time over the
 * interval between them, and from that into a thread team size. perCpuTicks parses each snapshot,
 * and window sums the per-CPU differences over the chosen CPUs and divides by the mean elapsed
 * ticks per CPU. teamForOthersBusy caps the team at capacity and shrinks it only once others use
 * at least one CPU. A missing CPU, an unparsable line or counters running backward yield nullopt,
 * which teamForOthersBusy answers with full capacity.
 */
#include "engine/thread_team_sizing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

namespace zd {

namespace {

// Below this much work of other programs, in CPUs, the machine is quiet enough for a full team.
constexpr double kQuietBusyCpus = 1.0;
// Work of others beyond the CPUs a team leaves free, in CPUs, that counts as load arriving.
constexpr double kExcessCpus = 1.5;

struct Ticks {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};

// "cpuN user nice system idle iowait irq softirq steal guest guest_nice": guest time is already
// part of user and nice time, so the first eight make the total.
std::map<int, Ticks> perCpuTicks(std::string_view text) {
    std::map<int, Ticks> cpus;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Skips the aggregate "cpu " line and any other text: the character after "cpu" must be a
        // digit.
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        line.remove_prefix(3);
        int cpu = 0;
        auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), cpu);
        if (error != std::errc()) continue;
        Ticks ticks;
        int field = 0;
        const char* const last = line.data() + line.size();
        // Fields 3 and 4 (idle and iowait) both count as idle time.
        for (; field < 8; ++field) {
            while (next < last && *next == ' ') ++next;
            std::uint64_t value = 0;
            const auto [after, valueError] = std::from_chars(next, last, value);
            if (valueError != std::errc()) break;
            next = after;
            ticks.total += value;
            if (field == 3 || field == 4) ticks.idle += value;
        }
        // Lines with fewer than five parsed fields are dropped; a repeated CPU id keeps the later
        // line.
        if (field >= 5) cpus[cpu] = ticks;  // older kernels stop before steal
    }
    return cpus;
}

struct Window {
    double idleTicks = 0;
    double busyTicks = 0;
    double wallTicks = 0;  // the window's length, per CPU
};

std::optional<Window> window(const std::vector<int>& cpus, std::string_view before, std::string_view after) {
    if (cpus.empty()) return std::nullopt;
    const auto first = perCpuTicks(before);
    const auto second = perCpuTicks(after);
    Window w;
    double totalTicks = 0;
    for (const int cpu : cpus) {
        const auto a = first.find(cpu);
        const auto b = second.find(cpu);
        if (a == first.end() || b == second.end()) return std::nullopt;
        // Counters that went backward make the whole window unusable.
        if (b->second.total < a->second.total || b->second.idle < a->second.idle) return std::nullopt;
        const auto total = static_cast<double>(b->second.total - a->second.total);
        // Idle is capped at the total so busy time is never negative.
        const auto idle = std::min(total, static_cast<double>(b->second.idle - a->second.idle));
        totalTicks += total;
        w.idleTicks += idle;
        w.busyTicks += total - idle;
    }
    if (totalTicks <= 0) return std::nullopt;
    // E.g. two CPUs with 5 elapsed ticks each and 3 and 1 idle give wallTicks 5 and 4 idle ticks,
    // so idleCpus returns 0.8.
    w.wallTicks = totalTicks / static_cast<double>(cpus.size());
    return w;
}

}  // namespace

int ThreadTeamSizing::capacity(int allowed, std::optional<double> quotaCpus) {
    int threads = std::max(1, allowed);
    // The epsilon keeps a quota like 2.0000001 at 2 threads, while 2.3 gives 3; a non-positive
    // quota is ignored.
    if (quotaCpus && *quotaCpus > 0) threads = std::min(threads, static_cast<int>(std::ceil(*quotaCpus - 1e-6)));
    return std::max(1, threads);
}

std::optional<double> ThreadTeamSizing::idleCpus(const std::vector<int>& cpus, std::string_view before,
                                                 std::string_view after) {
    const auto w = window(cpus, before, after);
    if (!w) return std::nullopt;
    return w->idleTicks / w->wallTicks;
}

int ThreadTeamSizing::teamSize(const std::vector<int>& cpus, std::optional<double> quotaCpus, std::string_view before,
                               std::string_view after) {
    const int allowed = static_cast<int>(cpus.size());
    const auto idle = idleCpus(cpus, before, after);
    return teamForOthersBusy(allowed, quotaCpus, idle ? std::optional<double>(allowed - *idle) : std::nullopt);
}

int ThreadTeamSizing::teamForOthersBusy(int allowed, std::optional<double> quotaCpus,
                                        std::optional<double> othersBusyCpus) {
    const int most = capacity(allowed, quotaCpus);
    if (!othersBusyCpus || *othersBusyCpus < kQuietBusyCpus) return most;
    // E.g. 8 allowed CPUs with others at 2.6 busy give lround(5.4) = 5, clamped to between 1 and
    // capacity.
    return std::clamp(static_cast<int>(std::lround(static_cast<double>(allowed) - *othersBusyCpus)), 1, most);
}

std::optional<double> ThreadTeamSizing::othersBusyCpus(const std::vector<int>& cpus, std::string_view before,
                                                       std::string_view after, double ownCpuSeconds,
                                                       long ticksPerSecond) {
    const auto w = window(cpus, before, after);
    if (!w || ticksPerSecond <= 0) return std::nullopt;
    // Own CPU seconds become ticks, e.g. 0.2 s at 100 ticks per second is 20 ticks, taken off the
    // busy ticks before dividing.
    const double ownTicks = std::max(0.0, ownCpuSeconds) * static_cast<double>(ticksPerSecond);
    return std::max(0.0, w->busyTicks - ownTicks) / w->wallTicks;
}

bool ThreadTeamSizing::oversubscribed(int allowed, int team, double othersBusyCpus) {
    // True once others exceed the CPUs the team leaves free by more than 1.5 CPUs.
    return othersBusyCpus > static_cast<double>(allowed - team) + kExcessCpus;
}

}  // namespace zd
