/*
 * Implements a main queue that the test drives by hand. post() appends to a ready deque, and
 * postAfter() files a task under its fake due time plus a sequence number, so timers due at the
 * same moment run in posting order. runOne() moves due timers into the ready queue and runs a
 * single task. runUntilIdle, runFor and runUntil are all built on runOne, and only runFor moves
 * the fake clock. install() records the previous binding, and uninstall() gives it back.
 */
#include "support/main_loop.h"

namespace zd::test {

std::shared_ptr<ManualMainLoop> ManualMainLoop::install() {
    auto loop = std::make_shared<ManualMainLoop>();
    loop->previous_ = TaskQueue::mainExecutor();
    TaskQueue::setMainExecutor(loop);
    return loop;
}

void ManualMainLoop::uninstall() {
    // Restores the previous executor only while this loop is still the bound one, so a loop
    // installed later is not replaced.
    if (TaskQueue::mainExecutor().get() == this) TaskQueue::setMainExecutor(previous_);
    previous_.reset();
}

void ManualMainLoop::post(Task task) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
    cv_.notify_all();
}

void ManualMainLoop::postAfter(Duration delay, Task task) {
    std::lock_guard lock(mutex_);
    // A negative delay is clamped to zero, so the task is due at the current fake time and the
    // next runOne picks it up.
    if (delay < Duration::zero()) delay = Duration::zero();
    timers_.emplace(std::make_pair(now_ + delay, seq_++), std::move(task));
    cv_.notify_all();
}

ManualMainLoop::Clock::time_point ManualMainLoop::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualMainLoop::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualMainLoop::runOne() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        // Timers due at the current fake time become ready work in their order.
        while (!timers_.empty() && timers_.begin()->first.first <= now_) {
            ready_.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        if (ready_.empty()) return false;
        task = std::move(ready_.front());
        ready_.pop_front();
    }
    // Runs outside the lock, so the task can call post or postAfter on this loop without
    // deadlocking.
    task();
    return true;
}

int ManualMainLoop::runUntilIdle() {
    int n = 0;
    while (runOne()) ++n;
    return n;
}

void ManualMainLoop::runFor(Duration d) {
    Clock::time_point end;
    {
        std::lock_guard lock(mutex_);
        end = now_ + d;
    }
    runUntilIdle();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.first > end) {
                now_ = end;
                break;
            }
            // The clock jumps to each due timer in turn. Example: now 0, d 100 ms, timers at 30
            // and 70 run at those times, then the clock settles at 100.
            now_ = std::max(now_, timers_.begin()->first.first);
        }
        runUntilIdle();
    }
    runUntilIdle();
}

bool ManualMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (std::chrono::steady_clock::now() >= deadline) break;
        // Wakes as soon as work is posted, and otherwise at least every 20 ms, so done() is asked
        // again even when nothing is posted.
        cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                       [&] { return !ready_.empty(); });
    }
    runUntilIdle();
    return done();
}

void ManualMainLoop::spinFor(std::chrono::milliseconds d) {
    runUntil([] { return false; }, d);
}

void ManualMainLoop::pump(Duration duration, const std::function<bool()>& done) {
    runUntil(done ? done : [] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(duration));
}

}  // namespace zd::test
