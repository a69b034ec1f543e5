/*
 * A DispatchGroup keeps its count, the condition variable its waiters block on, and its pending
 * notify tasks in one shared State. The leave() that brings the count to zero wakes all waiters
 * and posts the pending tasks. DispatchSemaphore is a counter under a mutex: wait() blocks until
 * the counter is positive, then takes one.
 */
#include "runtime/dispatch_group.h"

#include <utility>

namespace zd {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<DispatchQueuePtr, Task>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<DispatchQueuePtr, Task>> fire;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) return;  // unbalanced leave: ignore rather than underflow
        if (--state_->count > 0) return;
        // Swapping the tasks out under the lock and posting them after unlocking means the queue
        // is never called with the group's mutex held.
        fire.swap(state_->notifications);
        state_->cv.notify_all();
    }
    for (auto& [queue, task] : fire) queue->async(std::move(task));
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            // A task registered while work is outstanding is held until the count reaches zero;
            // with a count of zero it is posted at once. For example, the sequence enter, notify,
            // leave posts the task during leave().
            state_->notifications.emplace_back(queue, std::move(task));
            return;
        }
    }
    queue->async(std::move(task));
}

DispatchTimeoutResult DispatchGroup::wait(Duration timeout) {
    std::unique_lock lock(state_->mutex);
    // The predicate form returns success at once when the count is already zero, and it rechecks
    // the count after spurious wakeups.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->count == 0; }) ? DispatchTimeoutResult::success
                                                                                  : DispatchTimeoutResult::timedOut;
}

void DispatchGroup::wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->count == 0; });
}

void DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return value_ > 0; });
    --value_;
}

DispatchTimeoutResult DispatchSemaphore::wait(Duration timeout) {
    std::unique_lock lock(mutex_);
    // On a timeout the value is left unchanged; only a successful wait consumes a signal.
    if (!cv_.wait_for(lock, timeout, [&] { return value_ > 0; })) return DispatchTimeoutResult::timedOut;
    --value_;
    return DispatchTimeoutResult::success;
}

}  // namespace zd
