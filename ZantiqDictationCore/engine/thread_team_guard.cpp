/*
 * Picks a thread team size from two snapshots of per-CPU time counters, and while a transcription
 * runs, watches whether other programs take more CPU than the team leaves free. chooseTeam either
 * samples over a fresh window or finishes a look begun by beginLook, leaving out this process's
 * own CPU time. The constructor starts a watcher thread for teams above one. After kBusyLooks
 * oversubscribed looks in a row, the watcher runs a ggml CPU graph whose threads all block in
 * sleepInTeam until the destructor sets done_ and notifies wake_. mutex_ guards done_ and
 * throttled_, which the watcher, the sleeping threads and throttled() share.
 */
#include "engine/thread_team_guard.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>
#include <string>

#include "engine/thread_team_sizing.h"

namespace zd {

namespace {

// Looks in a row over the margin before the team stops spinning: one look can catch a burst.
constexpr int kBusyLooks = 2;

// With no allowed CPUs reported, falls back to ids 0 to n-1, where n is the hardware concurrency,
// taken as 1 when that reports 0.
std::vector<int> allowedOrAll(CpuAvailability& cpus) {
    auto allowed = cpus.allowedCpus();
    if (allowed.empty()) {
        const int count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int cpu = 0; cpu < count; ++cpu) allowed.push_back(cpu);
    }
    return allowed;
}

}  // namespace

ThreadTeamGuard::Choice ThreadTeamGuard::chooseTeam(CpuAvailability& cpus, std::chrono::milliseconds window) {
    Choice choice;
    const auto allowed = allowedOrAll(cpus);
    choice.allowedCpus = static_cast<int>(allowed.size());
    choice.quotaCpus = cpus.quotaCpus();
    // The two snapshots bracket a sleep of `window`, and both sizing calls work from the same
    // pair.
    const std::string before = cpus.cpuTimes();
    std::this_thread::sleep_for(window);
    const std::string after = cpus.cpuTimes();
    choice.idleCpus = ThreadTeamSizing::idleCpus(allowed, before, after);
    choice.team = ThreadTeamSizing::teamSize(allowed, choice.quotaCpus, before, after);
    return choice;
}

ThreadTeamGuard::Look ThreadTeamGuard::beginLook(CpuAvailability& cpus) {
    return Look{cpus.cpuTimes(), cpus.processCpuSeconds(), std::chrono::steady_clock::now()};
}

ThreadTeamGuard::Choice ThreadTeamGuard::chooseTeam(CpuAvailability& cpus, const Look& look,
                                                    std::chrono::milliseconds window) {
    // Only the rest of the window is slept: a look begun 30 ms ago with a 50 ms window sleeps 20
    // ms, and an older look does not sleep.
    const auto age = std::chrono::steady_clock::now() - look.at;
    if (age < window) std::this_thread::sleep_for(window - age);
    Choice choice;
    const auto allowed = allowedOrAll(cpus);
    choice.allowedCpus = static_cast<int>(allowed.size());
    choice.quotaCpus = cpus.quotaCpus();
    const std::string after = cpus.cpuTimes();
    // This process's CPU time since the look began; othersBusyCpus subtracts it, so the recording
    // and model load do not count as load.
    const double own = cpus.processCpuSeconds() - look.ownCpuSeconds;
    const auto others =
        ThreadTeamSizing::othersBusyCpus(allowed, look.before, after, own, cpus.clockTicksPerSecond());
    // idleCpus stays empty when the counters could not be read, and is clamped at zero.
    if (others) choice.idleCpus = std::max(0.0, choice.allowedCpus - *others);
    choice.team = ThreadTeamSizing::teamForOthersBusy(choice.allowedCpus, choice.quotaCpus, others);
    return choice;
}

// allowed_ is declared after cpus_, so *cpus_ is already set when allowedOrAll runs; a team of one
// or less gets no watcher, and throttled_ stays false.
ThreadTeamGuard::ThreadTeamGuard(int teamSize, std::shared_ptr<CpuAvailability> cpus)
    : cpus_(std::move(cpus)), allowed_(allowedOrAll(*cpus_)) {
    if (teamSize <= 1) return;
    watcher_ = std::thread([this, teamSize] { watch(teamSize); });
}

// Setting done_ under the mutex lets both the watcher's wait_for predicate and every sleeping team
// thread see it; join then waits for runSleepingTeam's compute to return.
ThreadTeamGuard::~ThreadTeamGuard() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

bool ThreadTeamGuard::throttled() const {
    std::lock_guard lock(mutex_);
    return throttled_;
}

void ThreadTeamGuard::watch(int teamSize) {
    const int allowed = static_cast<int>(allowed_.size());
    const long ticksPerSecond = cpus_->clockTicksPerSecond();
    std::string before = cpus_->cpuTimes();
    double ownBefore = cpus_->processCpuSeconds();
    int busyLooks = 0;
    std::unique_lock lock(mutex_);
    // The predicate ends the loop once done_ is set; otherwise each kWindow timeout makes one
    // look.
    while (!wake_.wait_for(lock, kWindow, [this] { return done_; })) {
        // The lock is released while reading counters and kept released into runSleepingTeam,
        // whose threads need the mutex.
        lock.unlock();
        std::string after = cpus_->cpuTimes();
        const double ownAfter = cpus_->processCpuSeconds();
        const auto others = ThreadTeamSizing::othersBusyCpus(allowed_, before, after, ownAfter - ownBefore, ticksPerSecond);
        // Any quiet look or unreadable counters resets the count, so only consecutive looks add
        // up; e.g. 8 CPUs and a team of 8 need others above 1.5 CPUs twice.
        busyLooks = others && ThreadTeamSizing::oversubscribed(allowed, teamSize, *others) ? busyLooks + 1 : 0;
        before = std::move(after);
        ownBefore = ownAfter;
        if (busyLooks == kBusyLooks) {
            // One thread more than the allowed CPUs, so the runtime runs more OpenMP threads than
            // CPUs.
            runSleepingTeam(allowed + 1);  // returns when the guard ends
            return;
        }
        lock.lock();
    }
}

void ThreadTeamGuard::sleepInTeam(ggml_tensor*, const ggml_tensor*, int ith, int, void* context) {
    auto* guard = static_cast<ThreadTeamGuard*>(context);
    std::unique_lock lock(guard->mutex_);
    // Only thread 0 sets the flag; every thread then waits on done_, releasing the mutex while it
    // sleeps.
    if (ith == 0) guard->throttled_ = true;
    guard->wake_.wait(lock, [guard] { return guard->done_; });
}

// A graph of one custom operation that every thread of a team of `threads` runs: each sleeps in it
// until the guard ends. The CPU back end computes a graph with an OpenMP team of the size it is
// given, in the same OpenMP runtime as the transcription's team.
void ThreadTeamGuard::runSleepingTeam(int threads) {
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    // If there is no CPU device, no thread-count setter or no backend, this returns without a
    // sleeping team, and throttled_ stays false.
    if (device == nullptr) return;
    auto setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(ggml_backend_dev_backend_reg(device), "ggml_backend_set_n_threads"));
    if (setThreads == nullptr) return;
    ggml_backend_t backend = ggml_backend_dev_init(device, nullptr);
    if (backend == nullptr) return;
    // Room for one graph and a few tensors plus a small data buffer; no_alloc is false so the
    // one-element input gets memory.
    const ggml_init_params params{ggml_graph_overhead() + 8 * ggml_tensor_overhead() + 1024, nullptr, false};
    if (ggml_context* context = ggml_init(params)) {
        ggml_tensor* input = ggml_new_tensor_1d(context, GGML_TYPE_F32, 1);
        // GGML_N_TASKS_MAX lets every thread of the team run the custom operation.
        ggml_tensor* sleeping = ggml_map_custom1(context, input, &ThreadTeamGuard::sleepInTeam, GGML_N_TASKS_MAX, this);
        ggml_cgraph* graph = ggml_new_graph(context);
        ggml_build_forward_expand(graph, sleeping);
        setThreads(backend, threads);
        // Blocks until all threads leave sleepInTeam, that is, until the guard ends.
        ggml_backend_graph_compute(backend, graph);
        ggml_free(context);
    }
    ggml_backend_free(backend);
}

}  // namespace zd
