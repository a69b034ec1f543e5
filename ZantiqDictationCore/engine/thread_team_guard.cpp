#include "engine/thread_team_guard.h"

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
constexpr auto kSamplePeriod = std::chrono::milliseconds(5);
// Ten looks (50 ms): whisper.cpp's own short bursts of helper threads beside the spinning team
// outnumber the cores for a few looks and must not count as load.
constexpr int kBusySamples = 10;
constexpr int kExcessTasks = 2;

std::string readLoadavg() {
    std::ifstream in("/proc/loadavg");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// libgomp counts every thread of every OpenMP team in the process, asleep or not, and uses its
// short spin while that count exceeds the CPUs it found at start-up. A team of two started here
// leaves one more thread parked in this thread's pool until this thread ends.
// (The team must do something: the compiler drops an empty parallel region.)
void addParkedOpenMPThread() {
    std::atomic<int> arrived = 0;
#pragma omp parallel num_threads(2)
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

ThreadTeamGuard::ThreadTeamGuard() {
    const unsigned hardware = std::thread::hardware_concurrency();
    const int cores = hardware == 0 ? 1 : static_cast<int>(hardware);
    watcher_ = std::thread([this, cores] { watch(cores); });
}

ThreadTeamGuard::~ThreadTeamGuard() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

bool ThreadTeamGuard::throttled() const {
    std::lock_guard lock(mutex_);
    return throttled_;
}

void ThreadTeamGuard::watch(int cores) {
    std::unique_lock lock(mutex_);
    int busySamples = 0;
    while (!done_) {
        lock.unlock();
        // The watcher itself is one of the running tasks.
        const auto running = runnableTasks(readLoadavg());
        busySamples = running && *running - 1 >= cores + kExcessTasks ? busySamples + 1 : 0;
        if (busySamples == kBusySamples) {
            addParkedOpenMPThread();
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
