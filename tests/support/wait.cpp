#include "support/wait.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace zd::test {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
#define ZD_STRETCHED_WAITS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZD_STRETCHED_WAITS 1
#endif
#endif

// Measured under ThreadSanitizer on a machine busy with other builds: a transcription of the
// scripted model that the ordinary build does in well under a second took 2 to 7 s, and now and
// then past the 30 s the rows allow.
#ifdef ZD_STRETCHED_WAITS
constexpr int kWaitFactor = 4;
#else
constexpr int kWaitFactor = 1;
#endif

std::mutex watchesMutex;
std::vector<ProcessWatch*> watches;
thread_local int unwatched = 0;

::testing::AssertionResult gaveUp(std::chrono::milliseconds limit, const Seen& seen) {
    auto failure = ::testing::AssertionFailure() << "still not so after " << stretched(limit).count() << " ms";
    if (seen.describe) failure << "; saw: " << seen.describe();
    return failure;
}

}  // namespace

std::chrono::milliseconds stretched(std::chrono::milliseconds limit) { return limit * kWaitFactor; }

ProcessWatch::ProcessWatch(std::function<std::optional<std::string>()> ended) : ended_(std::move(ended)) {
    std::lock_guard lock(watchesMutex);
    watches.push_back(this);
}

ProcessWatch::~ProcessWatch() {
    std::lock_guard lock(watchesMutex);
    std::erase(watches, this);
}

bool aWatchedProcessEnded() {
    std::lock_guard lock(watchesMutex);
    bool ended = false;
    for (ProcessWatch* watch : watches) {
        const auto told = watch->ended_();
        if (!told) continue;
        ended = true;
        if (!std::exchange(watch->told_, true)) ADD_FAILURE() << *told;
    }
    return ended;
}

UnwatchedWaits::UnwatchedWaits() { ++unwatched; }
UnwatchedWaits::~UnwatchedWaits() { --unwatched; }

void Changes::announce() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    changed_.notify_all();
}

std::uint64_t Changes::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool Changes::waitPast(std::uint64_t seen, Clock::time_point until) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] { return count_ > seen; });
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return waitUntil(done, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::function<void()>& between) {
    const auto deadline = Clock::now() + stretched(limit);
    while (!done()) {
        // Asked once more after the deadline: a state that came during the last pause counts.
        // A process the row depends on has ended: what it would have brought about will not come.
        if (Clock::now() >= deadline || (unwatched == 0 && aWatchedProcessEnded())) return done();
        between();
    }
    return true;
}

::testing::AssertionResult waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const Seen& seen) {
    if (waitUntil(done, limit)) return ::testing::AssertionSuccess();
    return gaveUp(limit, seen);
}

::testing::AssertionResult waitUntil(const Changes& changes, const std::function<bool()>& done,
                                     std::chrono::milliseconds limit, const Seen& seen) {
    const auto deadline = Clock::now() + stretched(limit);
    for (;;) {
        // Counted before asking: a change that comes while `done` runs wakes the wait below.
        const auto before = changes.count();
        if (done()) return ::testing::AssertionSuccess();
        if (Clock::now() >= deadline) return gaveUp(limit, seen);
        changes.waitPast(before, deadline);
    }
}

}  // namespace zd::test
