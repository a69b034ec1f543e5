#include "runtime/task_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/task_group.h"

namespace zd {
namespace {

thread_local const TaskQueue* tlsCurrentQueue = nullptr;

struct CurrentQueueScope {
    const TaskQueue* saved;
    explicit CurrentQueueScope(const TaskQueue* q) : saved(tlsCurrentQueue) { tlsCurrentQueue = q; }
    ~CurrentQueueScope() { tlsCurrentQueue = saved; }
};

// Worker threads shared by every queue. Work here often blocks (network, token refreshes, waits
// for the network monitor), so when no thread is idle a new one is started rather than letting
// queued work starve behind blocked threads. Idle threads beyond the base count retire.
class ThreadPool {
public:
    // Never destroyed: threads left busy at the end may outlive main().
    static ThreadPool& instance() {
        static ThreadPool* pool = [] {
            made().store(true);
            return new ThreadPool();
        }();
        return *pool;
    }
    static std::atomic<bool>& made() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    // From now on a thread ends once nothing is queued; waits until every thread has ended or
    // `deadline` passes. The number of threads still running then.
    int end(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        ending_ = true;
        cv_.notify_all();
        ended_.wait_until(lock, deadline, [&] { return threads_ == 0; });
        return threads_;
    }

    void submit(Task task) {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        // Idle threads that were already woken for earlier tasks don't count as free.
        if (static_cast<int>(tasks_.size()) > idle_ && threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

private:
    static constexpr int kMaxThreads = 256;
    const int base_ = std::max(4u, std::thread::hardware_concurrency());

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (ending_ && tasks_.empty()) {
                // The thread touches nothing of the pool's once the lock is released.
                --threads_;
                ended_.notify_all();
                return;
            }
            ++idle_;
            bool got = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ending_ || !tasks_.empty(); });
            --idle_;
            if (got && tasks_.empty()) continue;  // the end: see above
            if (!got) {
                if (threads_ > base_) {
                    --threads_;
                    return;
                }
                continue;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable ended_;
    std::deque<Task> tasks_;
    int threads_ = 0;
    int idle_ = 0;
    bool ending_ = false;
};

// One thread that turns delayed work into ordinary submissions when it falls due.
class TimerThread {
public:
    // Never destroyed: the thread may still run a due task when the process exits.
    static TimerThread& instance() {
        static TimerThread* timers = [] {
            made().store(true);
            return new TimerThread();
        }();
        return *timers;
    }
    static std::atomic<bool>& made() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    void schedule(std::chrono::steady_clock::time_point when, Task task) {
        {
            std::lock_guard lock(mutex_);
            if (!ended_) {
                timers_.emplace(std::make_pair(when, seq_++), std::move(task));
                cv_.notify_one();
                return;
            }
        }
        // After the end nothing falls due: the task goes here, with what it holds.
    }

    // Drops what is not due yet and waits until the thread has left, or `deadline`.
    void end(std::chrono::steady_clock::time_point deadline) {
        std::map<std::pair<std::chrono::steady_clock::time_point, unsigned long>, Task> dropped;
        {
            std::unique_lock lock(mutex_);
            ended_ = true;
            dropped.swap(timers_);
            cv_.notify_one();
            left_.wait_until(lock, deadline, [&] { return !running_; });
        }
        // Freed here, outside the lock: what they hold may schedule again.
    }

private:
    TimerThread() { std::thread([this] { run(); }).detach(); }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (ended_) {
                running_ = false;
                left_.notify_all();
                return;
            }
            if (timers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto due = timers_.begin()->first.first;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            Task task = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            lock.unlock();
            task();
            task = nullptr;  // what it holds may schedule again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable left_;
    std::map<std::pair<std::chrono::steady_clock::time_point, unsigned long>, Task> timers_;
    unsigned long seq_ = 0;
    bool ended_ = false;
    bool running_ = true;
};

class SerialQueue final : public TaskQueue {
public:
    explicit SerialQueue(std::string label) : TaskQueue(Kind::serial, std::move(label)) {}

protected:
    void submit(Task task, bool) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!scheduled_) {
            scheduled_ = true;
            auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
            ThreadPool::instance().submit([self] { self->drain(); });
        }
    }

private:
    void drain() {
        CurrentQueueScope scope(this);
        // Run a bounded batch, then yield the worker so one busy queue can't hold a thread forever.
        for (int i = 0; i < 64; ++i) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) {
                    scheduled_ = false;
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        ThreadPool::instance().submit([self] { self->drain(); });
    }

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
};

class DedicatedQueue final : public TaskQueue {
public:
    explicit DedicatedQueue(std::string label) : TaskQueue(Kind::serial, std::move(label)) {
        // The thread owns the state it works on, so it may outlive the queue object when the
        // last reference goes from one of its own tasks.
        thread_ = std::thread([state = state_, queue = static_cast<const TaskQueue*>(this)] { run(*state, queue); });
    }

    ~DedicatedQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->cv.notify_one();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

protected:
    void submit(Task task, bool) override {
        // Once the task is queued it may run and drop the last reference to this queue before
        // the wake-up below: from then on only the shared state may be touched.
        const auto state = state_;
        {
            std::lock_guard lock(state->mutex);
            state->tasks.push_back(std::move(task));
        }
        state->cv.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Task> tasks;
        bool stopping = false;
    };

    // Runs what was queued, then ends once the queue is gone.
    static void run(State& state, const TaskQueue* queue) {
        CurrentQueueScope scope(queue);
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.cv.wait(lock, [&] { return state.stopping || !state.tasks.empty(); });
            if (state.tasks.empty()) return;
            Task task = std::move(state.tasks.front());
            state.tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

class ConcurrentQueue final : public TaskQueue {
public:
    ConcurrentQueue(Kind kind, std::string label) : TaskQueue(kind, std::move(label)) {}

protected:
    void submit(Task task, bool barrier) override {
        if (kind() == Kind::workerPool) barrier = false;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back({std::move(task), barrier});
        }
        schedule();
    }

private:
    struct Item {
        Task task;
        bool barrier;
    };

    void schedule() {
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex_);
            while (!pending_.empty() && !barrierRunning_) {
                if (pending_.front().barrier) {
                    if (running_ > 0) break;
                    barrierRunning_ = true;
                }
                ++running_;
                ready.push_back(std::move(pending_.front()));
                pending_.pop_front();
                if (barrierRunning_) break;
            }
        }
        auto self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this());
        for (auto& item : ready) {
            ThreadPool::instance().submit([self, item = std::move(item)]() mutable {
                {
                    CurrentQueueScope scope(self.get());
                    item.task();
                }
                {
                    std::lock_guard lock(self->mutex_);
                    --self->running_;
                    if (item.barrier) self->barrierRunning_ = false;
                }
                self->schedule();
            });
        }
    }

    std::mutex mutex_;
    std::deque<Item> pending_;
    int running_ = 0;
    bool barrierRunning_ = false;
};

// The main queue when nothing bound it: a private thread, so command-line tools still work.
class ThreadMainExecutor final : public MainExecutor {
public:
    ThreadMainExecutor() : queue_(TaskQueue::serial("com.zantiqdictation.main")) {}
    void post(Task task) override {
        queue_->post([this, task = std::move(task)] {
            mainThread_ = std::this_thread::get_id();
            task();
        });
    }
    void postAfter(Duration delay, Task task) override {
        TimerThread::instance().schedule(std::chrono::steady_clock::now() + delay,
                                         [this, task = std::move(task)]() mutable { post(std::move(task)); });
    }
    bool isMainThread() const override { return mainThread_.load() == std::this_thread::get_id(); }

private:
    TaskQueuePtr queue_;
    std::atomic<std::thread::id> mainThread_{};
};

class MainQueue final : public TaskQueue {
public:
    MainQueue() : TaskQueue(Kind::mainLoop, "com.zantiqdictation.main") {}

    std::shared_ptr<MainExecutor> executor() {
        std::lock_guard lock(mutex_);
        if (!executor_) executor_ = std::make_shared<ThreadMainExecutor>();
        return executor_;
    }
    void setExecutor(std::shared_ptr<MainExecutor> e) {
        std::lock_guard lock(mutex_);
        executor_ = std::move(e);
    }

    void submitAfter(Duration delay, Task task) { executor()->postAfter(delay, std::move(task)); }

protected:
    void submit(Task task, bool) override { executor()->post(std::move(task)); }

private:
    std::mutex mutex_;
    std::shared_ptr<MainExecutor> executor_;
};

std::shared_ptr<MainQueue>& mainQueue() {
    static auto* q = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *q;
}

}  // namespace

TaskQueuePtr TaskQueue::mainLoop() { return mainQueue(); }

TaskQueuePtr TaskQueue::workerPool() {
    static auto* q = new TaskQueuePtr(std::make_shared<ConcurrentQueue>(Kind::workerPool, "com.zantiqdictation.global"));
    return *q;
}

int TaskQueue::endBackgroundThreads(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (TimerThread::made()) TimerThread::instance().end(deadline);
    return ThreadPool::made() ? ThreadPool::instance().end(deadline) : 0;
}

TaskQueuePtr TaskQueue::serial(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

TaskQueuePtr TaskQueue::dedicated(std::string label) {
    return std::make_shared<DedicatedQueue>(std::move(label));
}

TaskQueuePtr TaskQueue::concurrent(std::string label) {
    return std::make_shared<ConcurrentQueue>(Kind::concurrent, std::move(label));
}

void TaskQueue::setMainExecutor(std::shared_ptr<MainExecutor> executor) { mainQueue()->setExecutor(std::move(executor)); }

std::shared_ptr<MainExecutor> TaskQueue::mainExecutor() { return mainQueue()->executor(); }

bool TaskQueue::isMainThread() { return mainQueue()->executor()->isMainThread(); }

void TaskQueue::post(Task task) { submit(std::move(task), false); }

void TaskQueue::postAfter(Duration delay, Task task) {
    if (kind() == Kind::mainLoop) {
        static_cast<MainQueue*>(this)->submitAfter(delay, std::move(task));
        return;
    }
    auto self = shared_from_this();
    TimerThread::instance().schedule(std::chrono::steady_clock::now() + delay,
                                     [self, task = std::move(task)]() mutable { self->post(std::move(task)); });
}

bool TaskQueue::isCurrent() const {
    if (kind() == Kind::mainLoop) return isMainThread();
    return tlsCurrentQueue == this;
}

void TaskQueue::submitAndWait(const Task& task, bool barrier) {
    if (isCurrent()) {
        task();
        return;
    }
    Semaphore done;
    submit([&] {
        task();
        done.signal();
    }, barrier);
    done.wait();
}

void TaskQueue::postExclusive(Task task) { submit(std::move(task), true); }

}  // namespace zd
