#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zd {

// What the system says about the processors this process may run on and how busy they are, as
// the raw facts the thread-team choice works from (engine/thread_team_sizing.h holds the logic).
// Every call reads afresh; any thread.
class CpuAvailability {
public:
    virtual ~CpuAvailability() = default;

    // The numbers of the CPUs this process may run on (its affinity set); empty when unknown.
    virtual std::vector<int> allowedCpus() = 0;
    // The CPU time the process's control group may use, in CPUs (1.5: one and a half CPUs' worth
    // per period), the tightest limit of the group and the groups above it; none when unlimited or
    // unknown.
    virtual std::optional<double> quotaCpus() = 0;
    // The per-CPU time counters as the system reports them: the text of /proc/stat ("cpuN user nice
    // system idle iowait irq softirq steal ..." lines, in clock ticks). Empty when unreadable.
    virtual std::string cpuTimes() = 0;
    // Clock ticks a second of cpuTimes()' counters.
    virtual long clockTicksPerSecond() = 0;
    // CPU time used so far by all threads of this process, in seconds.
    virtual double processCpuSeconds() = 0;

    static std::shared_ptr<CpuAvailability> system();
};

}  // namespace zd
