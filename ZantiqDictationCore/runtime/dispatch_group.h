/*
 * Declares a counting group whose notify tasks are posted to a given queue once outstanding work
 * reaches zero. It also declares a counting semaphore and a wrapper around std::call_once.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/dispatch_queue.h"

namespace zd {

// Counts outstanding work; notify blocks run once the count returns to zero.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    void notify(const DispatchQueuePtr& queue, Task task);
    DispatchTimeoutResult wait(Duration timeout);
    void wait();

private:
    struct State;
    // Copies of a DispatchGroup share this one State, so all of them see the same count and tasks.
    std::shared_ptr<State> state_;
};

class DispatchSemaphore {
public:
    // The number of signals available to wait() before it blocks.
    explicit DispatchSemaphore(long value = 0) : value_(value) {}
    void signal();
    void wait();
    DispatchTimeoutResult wait(Duration timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

// A process-wide once-guard.
class OnceGuard {
public:
    template <class F>
    void call(F&& f) { std::call_once(flag_, std::forward<F>(f)); }

private:
    std::once_flag flag_;
};

}  // namespace zd
