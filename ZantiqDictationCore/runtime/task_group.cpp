/*
 * TaskGroup counts entered work in a shared State. When leave brings the count to zero, it wakes
 * waiters and posts every notify task held meanwhile. Semaphore is a counter: signal adds one and
 * wakes one waiter, and wait takes one once it is above zero.
 */
#include "runtime/task_group.h"

#include <utility>

namespace zd {

struct TaskGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<TaskQueuePtr, Task>> notifications;
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

void TaskGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void TaskGroup::leave() {
    std::vector<std::pair<TaskQueuePtr, Task>> fire;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) return;  // unbalanced leave: ignore rather than underflow
        if (--state_->count > 0) return;
        // The tasks are taken under the lock but posted after it is released.
        fire.swap(state_->notifications);
        state_->cv.notify_all();
    }
    for (auto& [queue, task] : fire) queue->post(std::move(task));
}

void TaskGroup::notify(const TaskQueuePtr& queue, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        // For example, after enter, enter, notify, leave the task is still held, and the second
        // leave posts it. With nothing outstanding it is posted at once.
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(task));
            return;
        }
    }
    queue->post(std::move(task));
}

WaitResult TaskGroup::wait(Duration timeout) {
    std::unique_lock lock(state_->mutex);
    // Succeeds at once if the count is already zero.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->count == 0; }) ? WaitResult::success
                                                                                  : WaitResult::timedOut;
}

void TaskGroup::wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->count == 0; });
}

void Semaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return value_ > 0; });
    --value_;
}

WaitResult Semaphore::wait(Duration timeout) {
    std::unique_lock lock(mutex_);
    // On timeout the count stays as it was.
    if (!cv_.wait_for(lock, timeout, [&] { return value_ > 0; })) return WaitResult::timedOut;
    --value_;
    return WaitResult::success;
}

}  // namespace zd
