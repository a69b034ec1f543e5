#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/task_queue.h"

namespace zd::test {

// A main queue driven by hand. The thread that installs it is the main thread. Work posted from
// any thread waits until the test runs the loop; delayed work waits on a fake clock that only
// moves through runFor(), so timing rules are tested without sleeping.
class ManualMainLoop : public MainExecutor, public std::enable_shared_from_this<ManualMainLoop> {
public:
    using Clock = std::chrono::steady_clock;

    // Binds the main queue to a new loop; the previous binding returns when the loop is destroyed
    // through uninstall() (the fixture below does both).
    static std::shared_ptr<ManualMainLoop> install();
    void uninstall();

    // Runs everything that is ready now, including work that running work posts, but no timer
    // that is not yet due. Returns the number of tasks run.
    int runUntilIdle();
    // Advances the fake clock by `d`, running each timer at its due time (and the ready work
    // between them), in order.
    void runFor(Duration d);
    // Runs the loop, waiting in real time for work from other threads, until `done` answers true
    // or `timeout` passes. Returns whether `done` answered true.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs ready work for a while in real time (for work that other threads post later).
    void spinFor(std::chrono::milliseconds d);

    Clock::time_point now() const;
    std::size_t pendingTimers() const;

    // MainExecutor
    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
    // Runs the loop in real time for up to `duration` or until `done` answers true.
    void pump(Duration duration, const std::function<bool()>& done);

private:
    bool runOne();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> ready_;
    std::map<std::pair<Clock::time_point, unsigned long>, Task> timers_;
    unsigned long seq_ = 0;
    Clock::time_point now_{};
    std::thread::id mainThread_ = std::this_thread::get_id();
    std::shared_ptr<MainExecutor> previous_;
};

}  // namespace zd::test
