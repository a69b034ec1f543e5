#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zd::test {

// What a wait saw when it gave up, for its failure message.
struct Seen {
    std::function<std::string()> describe;
};

// Changes another thread announces (a Recorder's values, a fake's calls): a wait on them wakes
// at each one instead of asking again after a pause.
class Changes {
public:
    // Wakes every wait on these changes. Any thread.
    void announce();
    // How many changes were announced so far.
    std::uint64_t count() const;
    // Waits until more than `seen` changes were announced, or `until` passes; whether they were.
    bool waitPast(std::uint64_t seen, std::chrono::steady_clock::time_point until) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t count_ = 0;
};

// `limit` as the waits of this build wait it: several times longer under ThreadSanitizer, which
// runs the program's transcription and its requests many times slower (more so on a loaded
// machine), as written in every other build. The waits below stretch their limits with it; a wait
// that keeps a deadline of its own beside them stretches it alike.
std::chrono::milliseconds stretched(std::chrono::milliseconds limit);

// The one wait of the tests: asks `done` until it holds, or until `limit` has passed (it is asked
// once more at the deadline, so a state that came during the last pause counts).
//
// For a state another thread or process brings about; asked every 10 ms, sleeping in between.
// Work posted to a hand-driven main loop is waited for with ManualMainLoop::runUntil instead.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The same with `between` run instead of the pause: it turns the event loop that brings the
// state about (turnQtLoop for Qt's, a GLib context's iteration) and waits in it for a while.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::function<void()>& between);

// The same as the first, as an assertion: its failure says how long it waited and what
// `seen` describes at the deadline.
//   ASSERT_TRUE(test::waitUntil([&] { return box.size() == 2; }, 10s, test::Seen{[&] { return dump(box); }}));
::testing::AssertionResult waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const Seen& seen);

// Woken by `changes` instead of asking every 10 ms; as an assertion when `seen` is given.
::testing::AssertionResult waitUntil(const Changes& changes, const std::function<bool()>& done,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10), const Seen& seen = {});

// A process a row depends on (the program it drives, the field it types into), watched while this
// lives: once it has ended, every wait gives up at once instead of waiting out its limit, and the
// first wait that sees it fails the row with what `ended` tells (the status, the end of the
// output). `ended` answers nothing while the process runs; it may be asked from any thread that
// waits. The waits that end a process (endProcess) are not cut short.
class ProcessWatch {
public:
    explicit ProcessWatch(std::function<std::optional<std::string>()> ended);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

private:
    std::function<std::optional<std::string>()> ended_;
    bool told_ = false;
    friend bool aWatchedProcessEnded();
};

// Whether a watched process has ended; the first time it is seen, the row fails with what its
// watch tells. For a step that would otherwise hang on a process that is gone.
bool aWatchedProcessEnded();

// While one lives, the waits of its thread go on to their limit whatever the watches see.
class UnwatchedWaits {
public:
    UnwatchedWaits();
    ~UnwatchedWaits();
    UnwatchedWaits(const UnwatchedWaits&) = delete;
    UnwatchedWaits& operator=(const UnwatchedWaits&) = delete;
};

}  // namespace zd::test
