#include "platform/linux/atspi/atspi_thread.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <cstdlib>

#include "platform/app_resources.h"
#include "platform/log_sink.h"
#include "runtime/call_budget.h"
#include "runtime/thread_assert.h"

namespace zd {
namespace {

// How long libatspi itself waits for a program on the thread, for every program: past it the
// thread is free for the next question. Callers give up much sooner (their own deadlines); this
// only bounds how long one stopped program holds the thread. libatspi's default grace for programs
// new on the bus (15 s, during which it waits as long as D-Bus allows) is switched off.
constexpr int kLibraryTimeoutMs = 1000;

void log(LogType type, const std::string& message) {
    LogSink::system()->write(LogEntry{.subsystem = AppResources::current()->applicationId().value_or(AppResources::kApplicationId),
                                      .category = "Default",
                                      .type = type,
                                      .message = "Accessibility: " + message});
}

long millisecondsSince(AtspiThread::Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(AtspiThread::Clock::now() - start).count());
}

gboolean runOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void forget(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// How long the exit waits for a job in hand (bounded by libatspi's own limit above).
constexpr auto kExitWait = std::chrono::milliseconds(2 * kLibraryTimeoutMs);

AtspiThread* gStarted = nullptr;

}  // namespace

AtspiThread& AtspiThread::shared() {
    // Never destroyed: the thread runs until the process ends, and objects of other threads may
    // still hand it their last references while the process exits.
    static auto* instance = new AtspiThread();
    return *instance;
}

AtspiThread::AtspiThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    post([this] {
        available_ = atspi_init() >= 0;
        if (!available_) {
            log(LogType::error, "the accessibility bus could not be reached; no context is read");
            return;
        }
        // libatspi's bus connection is handled by this thread's context, not the default one
        // (the application's main loop).
        atspi_set_main_context(context_);
        atspi_set_timeout(kLibraryTimeoutMs, 0);
    });
    thread_ = std::thread([this] { run(); });
    id_ = thread_.get_id();
    thread_.detach();
    // Exit handlers run in the reverse order of their registration, and the loader's (which runs
    // the shared libraries' finalisers) was registered before main: this one runs first. Without
    // it, a process that exits while libatspi connects crashes inside libX11's freed locks.
    gStarted = this;
    std::atexit([] { gStarted->stopBeforeExit(); });
}

void AtspiThread::run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    std::lock_guard lock(runMutex_);
    running_ = false;
    runEnded_.notify_all();
}

void AtspiThread::stopBeforeExit() {
    if (isCurrent()) return;
    // Posted rather than quit at once: a quit before the loop first runs would be lost.
    post([this] { g_main_loop_quit(loop_); });
    std::unique_lock lock(runMutex_);
    if (runEnded_.wait_for(lock, kExitWait, [this] { return !running_; })) return;
    lock.unlock();
    std::lock_guard state(stateMutex_);
    log(LogType::error, "the accessibility thread was still busy at exit (" + currentWhat_ + ")");
}

void AtspiThread::post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, new std::function<void()>(std::move(work)), forget);
    g_source_attach(source, context_);
    g_source_unref(source);
}

bool AtspiThread::skip(const std::string& peer, std::string_view what) {
    (void)what;
    return unresponsive(peer);
}

bool AtspiThread::unresponsive(const std::string& peer) const {
    if (CallBudget::isUnresponsive(peer)) return true;
    std::lock_guard lock(stateMutex_);
    if (late_.contains(peer)) return true;
    const auto missed = missed_.find(peer);
    return missed != missed_.end() && Clock::now() - missed->second < coolOff;
}

bool AtspiThread::begin(const std::shared_ptr<Job>& job) {
    ZD_ASSERT_THREAD(isCurrent(), "the accessibility thread");
    {
        std::lock_guard lock(job->mutex);
        if (job->abandoned) {
            // Its caller gave up while it waited behind another question: nobody wants the answer.
            job->state = Job::State::finished;
            return false;
        }
        job->state = Job::State::running;
    }
    std::lock_guard lock(stateMutex_);
    currentPeer_ = job->peer;
    currentWhat_ = job->what;
    return true;
}

void AtspiThread::end(const std::shared_ptr<Job>& job) {
    bool abandoned;
    {
        std::lock_guard lock(job->mutex);
        job->state = Job::State::finished;
        abandoned = job->abandoned;
    }
    job->done.notify_all();
    {
        std::lock_guard lock(stateMutex_);
        currentPeer_.clear();
        currentWhat_.clear();
        if (abandoned) {
            if (auto it = late_.find(job->peer); it != late_.end() && --it->second <= 0) late_.erase(it);
        }
    }
    if (abandoned)
        log(LogType::info, job->peer + " answered " + job->what + " after " + std::to_string(millisecondsSince(job->posted)) +
                               " ms; the late answer is dropped");
}

bool AtspiThread::waitFor(const std::shared_ptr<Job>& job, Clock::time_point deadline) {
    std::unique_lock lock(job->mutex);
    if (job->done.wait_until(lock, deadline, [&] { return job->state == Job::State::finished; })) return true;
    job->abandoned = true;
    const bool asked = job->state == Job::State::running;
    std::string holder;
    {
        std::lock_guard state(stateMutex_);
        if (asked) {
            ++late_[job->peer];
            missed_[job->peer] = Clock::now();
            // Peers long past their cool-off are forgotten, so the table stays small.
            std::erase_if(missed_, [](const auto& entry) { return Clock::now() - entry.second > 10 * coolOff; });
        }
        else if (!currentPeer_.empty()) holder = currentPeer_ + " (" + currentWhat_ + ")";
    }
    lock.unlock();
    const std::string waited = std::to_string(millisecondsSince(job->posted));
    if (asked) {
        CallBudget::markUnresponsive(job->peer);
        log(LogType::error, job->peer + " did not answer " + job->what + " within " + waited +
                                " ms; it is not asked again until it answers, and its answer will be dropped");
    } else {
        log(LogType::error, job->what + " of " + job->peer + " given up after " + waited +
                                " ms: the accessibility thread still waits for " + (holder.empty() ? "its start" : holder));
    }
    return false;
}

}  // namespace zd
