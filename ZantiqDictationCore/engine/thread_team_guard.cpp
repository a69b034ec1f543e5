#include "engine/thread_team_guard.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

namespace zd {

namespace {

// How often the watcher looks, and for how many looks in a row at least kExcessTasks more tasks than
// there are cores must want to run before the team stops spinning. While the team spins, all its
// threads count as running, so one more (the desktop's own short bursts) is not load yet.
// Five looks 10 ms apart (50 ms): whisper.cpp's own short bursts of helper threads beside the
// spinning team outnumber the cores for a few milliseconds and must not count as load. Each look
// wakes a thread that takes a core from the team for a moment, so they are few.
constexpr auto kSamplePeriod = std::chrono::milliseconds(10);
constexpr int kBusySamples = 5;
constexpr int kExcessTasks = 2;
// Looks at the machine before a transcription: the fewest tasks seen running over them count.
constexpr int kStartSamples = 5;
constexpr auto kStartSamplePeriod = std::chrono::milliseconds(1);

int hardwareCores() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
}

std::string readLoadavg() {
    std::ifstream in("/proc/loadavg");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// libgomp counts every thread of every OpenMP team in the process, asleep or not, and uses its
// short spin while that count exceeds the CPUs it found at start-up. A team started here leaves
// all its threads but this one parked in this thread's pool until this thread ends.
// (The team must do something: the compiler drops an empty parallel region.)
void addParkedOpenMPThreads(int count) {
    std::atomic<int> arrived = 0;
#pragma omp parallel num_threads(count + 1)
    arrived.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::optional<int> ThreadTeamGuard::runnableTasks(std::string_view loadavg) {
    std::size_t field = 0;
    std::size_t pos = 0;
    while (field < 3) {
        pos = loadavg.find(' ', pos);
        if (pos == std::string_view::npos) return std::nullopt;
        ++pos;
        ++field;
    }
    const std::string_view rest = loadavg.substr(pos);
    int running = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), running);
    if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '/') {
        return std::nullopt;
    }
    return running;
}

int ThreadTeamGuard::teamSize(int cores, int othersRunning) {
    return std::max(1, cores - std::max(0, othersRunning));
}

int ThreadTeamGuard::teamSize() {
    const int cores = hardwareCores();
    std::optional<int> fewest;
    for (int sample = 0; sample < kStartSamples; ++sample) {
        if (sample > 0) std::this_thread::sleep_for(kStartSamplePeriod);
        const auto running = runnableTasks(readLoadavg());
        if (!running) return cores;
        fewest = std::min(fewest.value_or(*running), *running);
    }
    // The thread looking is one of the running tasks.
    return teamSize(cores, *fewest - 1);
}

ThreadTeamGuard::ThreadTeamGuard(int teamSize) {
    // A team of one never waits at a barrier.
    if (teamSize <= 1) return;
    const int cores = hardwareCores();
    // The team's own threads count too: enough parked threads to make them all more than the cores.
    const int parkedThreads = std::max(1, cores - teamSize + 1);
    watcher_ = std::thread([this, cores, parkedThreads] { watch(cores, parkedThreads); });
}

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

void ThreadTeamGuard::watch(int cores, int parkedThreads) {
    std::unique_lock lock(mutex_);
    int busySamples = 0;
    while (!done_) {
        lock.unlock();
        // The watcher itself is one of the running tasks.
        const auto running = runnableTasks(readLoadavg());
        busySamples = running && *running - 1 >= cores + kExcessTasks ? busySamples + 1 : 0;
        if (busySamples == kBusySamples) {
            addParkedOpenMPThreads(parkedThreads);
            lock.lock();
            throttled_ = true;
            // The parked thread must live until the transcription ends.
            wake_.wait(lock, [this] { return done_; });
            return;
        }
        lock.lock();
        wake_.wait_for(lock, kSamplePeriod, [this] { return done_; });
    }
}

}  // namespace zd
