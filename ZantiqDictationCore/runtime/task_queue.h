#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace zd {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;


enum class WaitResult { success, timedOut };

// What the main queue runs on. The application binds it to the Qt event loop; tests bind it to a loop
// they drive by hand (tests/support/main_loop.h). Without a binding a private thread plays the part.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(Task task) = 0;
    virtual void postAfter(Duration delay, Task task) = 0;
    virtual bool isMainThread() const = 0;
};

class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
public:
    enum class Kind { serial, concurrent, mainLoop, workerPool };

    static std::shared_ptr<TaskQueue> mainLoop();
    static std::shared_ptr<TaskQueue> workerPool();
    static std::shared_ptr<TaskQueue> serial(std::string label);
    static std::shared_ptr<TaskQueue> concurrent(std::string label);
    // A serial queue that runs all its work on one thread of its own, started with the queue and
    // ended when the last reference goes (after the work already queued). For work whose cost
    // depends on staying on one thread: thread-local caches, a thread team of its own, the memory
    // arena its allocations come from.
    static std::shared_ptr<TaskQueue> dedicated(std::string label);

    // The end of a run, once everything that posts work is gone: delayed work not yet due is
    // dropped and the timer thread ends (work delayed later is dropped too); then the worker pool
    // finishes what is queued and its threads end, waited for no longer than `limit` in all.
    // Work posted to the pool later still runs, on a thread started for it. The number of pool
    // threads still busy at the limit (left to end with the process). Not on a pool thread.
    static int endBackgroundThreads(std::chrono::milliseconds limit);

    // Binds the main queue; pass nullptr to return to the private main thread.
    static void setMainExecutor(std::shared_ptr<MainExecutor> executor);
    static std::shared_ptr<MainExecutor> mainExecutor();
    // Whether the calling thread is the main queue's. The main thread never waits on another
    // process and never runs its loop in place: work that waits does so on a worker, or re-posts
    // itself (postAfter).
    static bool isMainThread();

    virtual ~TaskQueue() = default;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }

    void post(Task task);
    void postAfter(Duration delay, Task task);
    // Runs `f` on the queue, waits for it and returns its result. Called from the queue itself it
    // runs in place instead of deadlocking.
    template <class F>
    auto runAndWait(F&& f) -> std::invoke_result_t<F>;

    // Concurrent queues: the task runs alone, after everything submitted before it and before
    // everything submitted after it. On other kinds these behave like runAndWait/post.
    template <class F>
    auto runExclusiveAndWait(F&& f) -> std::invoke_result_t<F>;
    void postExclusive(Task task);

    // True when the calling code runs on this queue.
    bool isCurrent() const;

protected:
    TaskQueue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
    virtual void submit(Task task, bool barrier) = 0;

private:
    void submitAndWait(const Task& task, bool barrier);
    template <class F>
    auto waitFor(F&& f, bool barrier) -> std::invoke_result_t<F>;

    Kind kind_;
    std::string label_;
};

template <class F>
auto TaskQueue::waitFor(F&& f, bool barrier) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        submitAndWait([&] { f(); }, barrier);
    } else {
        std::optional<R> result;
        submitAndWait([&] { result.emplace(f()); }, barrier);
        return std::move(*result);
    }
}

template <class F>
auto TaskQueue::runAndWait(F&& f) -> std::invoke_result_t<F> {
    return waitFor(std::forward<F>(f), false);
}

template <class F>
auto TaskQueue::runExclusiveAndWait(F&& f) -> std::invoke_result_t<F> {
    return waitFor(std::forward<F>(f), true);
}

using TaskQueuePtr = std::shared_ptr<TaskQueue>;

}  // namespace zd
