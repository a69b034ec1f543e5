#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/task_queue.h"

namespace zd {

// Counts outstanding work; notify blocks run once the count returns to zero.
class TaskGroup {
public:
    TaskGroup();
    void enter();
    void leave();
    void notify(const TaskQueuePtr& queue, Task task);
    WaitResult wait(Duration timeout);
    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}
    void signal();
    void wait();
    WaitResult wait(Duration timeout);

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
