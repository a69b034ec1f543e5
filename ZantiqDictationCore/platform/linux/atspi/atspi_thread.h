#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/backend_log.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace zd {

// The one thread that talks to the accessibility bus. libatspi is not thread-safe, and its calls
// are synchronous D-Bus round trips to other programs: every call of this process into it (and the
// accessibility trust's own bus questions) runs here, on a thread that owns a GMainContext of its
// own and runs it between the calls, so that the bus's events and replies are handled here too.
//
// Callers on any other thread hand their work over with call(): they wait for the answer only
// until a deadline of their own (the earlier of the call's limit and the calling thread's
// CallBudget), whatever grace libatspi gives; a late answer is dropped when it comes, with a log
// line naming the program asked and the question. A program that missed a deadline is not asked
// again until its late answer has come and `coolOff` has passed, nor, while the caller's
// CallBudget lasts, at all.
class AtspiThread {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds coolOff{3};

    // Starts the thread; its lines go to `log`. One at a time in a process, because libatspi is
    // process-wide: the library is set up once and keeps one connection to the bus, which only
    // this thread may use. The program's root makes it and hands it to the backends that ask the
    // bus, and ends it at the end of the run (stop); a thread still running when the process exits
    // is stopped before the libraries' own finalisers run (libatspi and libX11 must not be in use
    // under them). libatspi is set up there first, by the first job, once the accessibility bus
    // answers; `available()` says (on the thread, once that is done) whether it could be.
    explicit AtspiThread(BackendLogPtr log);
    // Stops the thread (see stop) and waits for it to end.
    ~AtspiThread();

    // Ends the thread: its callers stop waiting, questions not begun yet are given up, the loop
    // quits after the call in hand, and the caller waits for the thread no longer than `limit`.
    // A thread still inside another program's call then is left to end by itself, and the log
    // says so. Afterwards questions find no accessibility and posted work is dropped. True when
    // the thread ended. Any thread but this one.
    bool stop(std::chrono::milliseconds limit);

    bool available() const { return available_.load(); }
    bool isCurrent() const { return std::this_thread::get_id() == id_; }
    // The thread's own main context (for GDBus users that want their replies handled here).
    GMainContext* context() const { return context_; }

    // Runs `work` on the thread, later; never waits.
    void post(std::function<void()> work);

    // The answer of `work`, run on the thread, when it comes before `deadline`; none when it does
    // not (then `peer` is named unresponsive, see above) or when `peer` is already known to be.
    // `peer` names the program asked (a bus name, "the accessibility registry"), `what` the
    // question; both go into the log line. On the thread itself `work` runs in place.
    template <class T>
    std::optional<T> call(const std::string& peer, std::string_view what, Clock::time_point deadline,
                          std::function<T()> work);

    // How many callers wait for an answer now.
    std::size_t waitingCallers() const;

    // Whether `peer` missed a deadline and its late answer has not come yet, or it missed one
    // within the calling thread's CallBudget.
    bool unresponsive(const std::string& peer) const;

    // Whether the accessibility bus answers within `limit`: its address (from its launcher where
    // it is not known otherwise) and a connection to it, Hello included, asked with GDBus on a
    // context of the calling thread's own. Any thread but the main one (it waits up to `limit`).
    static bool busAnswers(std::chrono::milliseconds limit);

    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

private:
    // On the thread: sets libatspi up once the accessibility bus answers (asked again every few
    // seconds until it does; see busAnswers in the source).
    void setUp(Clock::time_point firstTry, bool told);
    void run();
    // Waits for the thread to end, once (the destructor and the process's exit may both ask).
    void join();
    void log(LogType type, const std::string& message) const;

    // Book-keeping of one job whose caller may give up on it.
    struct Job {
        enum class State { queued, running, finished };
        std::mutex mutex;
        std::condition_variable done;
        State state = State::queued;
        bool abandoned = false;  // the caller stopped waiting
        std::string peer;
        std::string what;
        Clock::time_point posted;
        Clock::time_point started;  // when the thread took it up
    };
    // Waits for the job until `deadline`; true when it finished in time.
    bool waitFor(const std::shared_ptr<Job>& job, Clock::time_point deadline);
    // On the thread, around the work: false when the job is to be skipped (its caller is gone).
    bool begin(const std::shared_ptr<Job>& job);
    void end(const std::shared_ptr<Job>& job);
    bool skip(const std::string& peer, std::string_view what);

    const BackendLogPtr log_;
    std::thread thread_;
    std::mutex joinMutex_;
    std::thread::id id_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> available_{false};
    std::atomic<bool> stopping_{false};  // no question is begun and no work taken any more
    std::mutex runMutex_;
    std::condition_variable runEnded_;
    bool running_ = true;

    mutable std::mutex stateMutex_;
    std::map<std::string, int> late_;  // peers with a late answer still outstanding
    std::map<std::string, Clock::time_point> missed_;  // when each peer last missed a deadline
    std::set<std::shared_ptr<Job>> waiting_;  // jobs whose callers wait, released at the end
    std::string currentPeer_, currentWhat_;  // the job running now
};

template <class T>
std::optional<T> AtspiThread::call(const std::string& peer, std::string_view what, Clock::time_point deadline,
                                   std::function<T()> work) {
    if (isCurrent()) return work();
    if (stopping_ || skip(peer, what)) return std::nullopt;
    auto job = std::make_shared<Job>();
    job->peer = peer;
    job->what = std::string(what);
    job->posted = Clock::now();
    auto result = std::make_shared<std::optional<T>>();
    post([this, job, result, work = std::move(work)] {
        if (!begin(job)) return;
        std::optional<T> value = work();
        {
            std::lock_guard lock(job->mutex);
            if (!job->abandoned) *result = std::move(value);
        }
        end(job);
    });
    if (!waitFor(job, deadline)) return std::nullopt;
    return std::move(*result);
}

}  // namespace zd
