#include "platform/linux/atspi/atspi_thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/app_resources.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/log_sink.h"
#include "runtime/call_budget.h"
#include "runtime/thread_assert.h"
#include "runtime/thread_handover.h"

namespace zd {
namespace {

// How long libatspi itself waits for a program on the thread, for every program: past it the
// thread is free for the next question. Callers give up much sooner (their own deadlines); this
// only bounds how long one stopped program holds the thread. libatspi's default grace for programs
// new on the bus (15 s, during which it waits as long as D-Bus allows) is switched off.
constexpr int kLibraryTimeoutMs = 1000;

long millisecondsSince(AtspiThread::Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(AtspiThread::Clock::now() - start).count());
}

// The work a source carries, posted from any thread (see post()).
gboolean runOnce(gpointer data) {
    takeOver(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void forget(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// libatspi talks to most applications over a connection of their own once it has met them, and
// attaches that connection to the process's default GLib context whatever atspi_set_main_context
// said. The default context is the Qt main thread's: its loop read the replies meant for this
// thread off those connections, and the call here went on waiting for them until libatspi's own
// limit, so that a quick application looked silent for a second. Each application's connection is
// moved to this thread's context before its work; moving one that is already here does nothing.
void keepApplicationConnectionsOn(GMainContext* context) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return;
    if (desktop->children) {
        for (guint i = 0; i < desktop->children->len; ++i) {
            auto* application = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i));
            if (application && application->parent.app && application->parent.app->bus)
                atspi_dbus_connection_setup_with_g_main(application->parent.app->bus, context);
        }
    }
    g_object_unref(desktop);
}

// How long the exit waits for a job in hand (bounded by libatspi's own limit above).
constexpr auto kExitWait = std::chrono::milliseconds(2 * kLibraryTimeoutMs);

// The thread that runs now, which the process's exit stops (see the constructor).
std::atomic<AtspiThread*> gRunning{nullptr};
std::once_flag gExitHook;

// How long the accessibility bus has to answer before libatspi is set up, and how often it is
// asked again when it does not.
constexpr std::chrono::milliseconds kBusProbeLimit{1000};
constexpr std::chrono::milliseconds kBusProbeInterval{2000};

// The accessibility bus's address where it is known without asking its launcher: the variable
// that overrides it, else the property the launcher puts on the X root window (libatspi looks in
// the same places first).
std::optional<std::string> knownBusAddress() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
    Display* display = X11Display::open();
    if (!display) return std::nullopt;
    std::optional<std::string> address;
    const Atom property = XInternAtom(display, "AT_SPI_BUS", True);
    if (property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type,
                               &format, &items, &after, &data) == Success &&
            data && format == 8 && items > 0)
            address = std::string(reinterpret_cast<char*>(data), items);
        if (data) XFree(data);
    }
    X11Display::close(display);
    return address;
}

// Iterates `context` until `done` or the deadline; false at the deadline.
bool iterateUntil(GMainContext* context, const bool& done, std::chrono::milliseconds limit) {
    bool late = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &late, nullptr);
    g_source_attach(timer, context);
    while (!done && !late) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return done;
}

// See AtspiThread::busAnswers. Asked with GDBus: libatspi's own set-up (libdbus) holds a lock of
// that library shared by every libdbus connection of the process (Qt's session bus among them)
// while it waits for the bus's Hello, so it must not meet a bus that does not answer.
bool probeBus(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    struct Probe {
        bool done = false;
        std::string address;
        GDBusConnection* connection = nullptr;
    } probe;
    std::optional<std::string> address = knownBusAddress();
    if (address) {
        probe.address = *address;
    } else if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_call(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* probe = static_cast<Probe*>(data);
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
                    const gchar* text = nullptr;
                    g_variant_get(reply, "(&s)", &text);
                    if (text) probe->address = text;
                    g_variant_unref(reply);
                }
                probe->done = true;
            },
            &probe);
        iterateUntil(context, probe.done, limit);
        g_object_unref(session);
    }
    bool answers = false;
    if (!probe.address.empty() && !g_cancellable_is_cancelled(cancellable)) {
        probe.done = false;
        g_dbus_connection_new_for_address(
            probe.address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* probe = static_cast<Probe*>(data);
                probe->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
                probe->done = true;
            },
            &probe);
        answers = iterateUntil(context, probe.done, left()) && probe.connection;
    }
    // What is still under way ends here, before the context goes.
    g_cancellable_cancel(cancellable);
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (probe.connection) {
        g_dbus_connection_close(probe.connection, nullptr, nullptr, nullptr);
        g_object_unref(probe.connection);
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answers;
}

// GLib registers a type at its first use, under locks that two threads doing so at once can
// deadlock on: one sets up a class whose properties name GDBusConnection while the other registers
// GDBusConnection. This thread's first bus connection and the keyring thread's first proxy did,
// each then waiting for the other for good. What this thread's connections register is
// registered by the thread that makes it, before it runs.
void registerBusTypes() { g_type_class_unref(g_type_class_ref(G_TYPE_DBUS_CONNECTION)); }

}  // namespace

void AtspiThread::log(LogType type, const std::string& message) const {
    if (log_) log_->write(type, "Accessibility: " + message);
}

AtspiThread::AtspiThread(BackendLogPtr log)
    : log_(std::move(log)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    post([this] { setUp(Clock::now(), false); });
    registerBusTypes();
    thread_ = std::thread([this] { run(); });
    id_ = thread_.get_id();
    // Exit handlers run in the reverse order of their registration, and the loader's (which runs
    // the shared libraries' finalisers) was registered before main: this one runs first. Without
    // it, a process that exits while libatspi connects crashes inside libX11's freed locks.
    gRunning = this;
    std::call_once(gExitHook, [] {
        std::atexit([] {
            // Joined once it has ended, so that the exit leaves no thread of ours behind unjoined.
            if (AtspiThread* running = gRunning.load(); running && running->stop(kExitWait)) running->join();
        });
    });
}

AtspiThread::~AtspiThread() {
    ZD_ASSERT_THREAD(!isCurrent(), "any thread but the accessibility thread");
    stop(kExitWait);
    // A call still in hand ends at libatspi's own limit, and the loop then quits.
    join();
    AtspiThread* self = this;
    gRunning.compare_exchange_strong(self, nullptr);
    // What was posted after the end goes with the context, unrun.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void AtspiThread::join() {
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

void AtspiThread::setUp(Clock::time_point firstTry, bool told) {
    // Until the bus answers, libatspi is not set up: the questions meanwhile find no
    // accessibility, and the bus is asked again a while later.
    if (!probeBus(kBusProbeLimit)) {
        if (!told) log(LogType::error, "the accessibility bus does not answer; no context is read until it does");
        GSource* retry = g_timeout_source_new(static_cast<guint>(kBusProbeInterval.count()));
        g_source_set_callback(retry, runOnce, new std::function<void()>([this, firstTry] { setUp(firstTry, true); }), forget);
        g_source_attach(retry, context_);
        g_source_unref(retry);
        return;
    }
    available_ = atspi_init() >= 0;
    if (!available_) {
        log(LogType::error, "the accessibility bus could not be reached; no context is read");
        return;
    }
    if (told)
        log(LogType::info, "the accessibility bus answers " + std::to_string(millisecondsSince(firstTry)) +
                               " ms after the first try; context is read again");
    // libatspi's bus connection is handled by this thread's context, not the default one
    // (the application's main loop).
    atspi_set_main_context(context_);
    atspi_set_timeout(kLibraryTimeoutMs, 0);
}

bool AtspiThread::busAnswers(std::chrono::milliseconds limit) {
    ZD_ASSERT_NOT_MAIN_THREAD();
    return probeBus(limit);
}

void AtspiThread::run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    std::lock_guard lock(runMutex_);
    running_ = false;
    runEnded_.notify_all();
}

bool AtspiThread::stop(std::chrono::milliseconds limit) {
    if (isCurrent()) return false;
    if (!stopping_.exchange(true)) {
        // Queued rather than quit at once: a quit before the loop first runs would be lost. The
        // questions queued before it are given up when their turn comes (begin).
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        auto* quit = new std::function<void()>([this] { g_main_loop_quit(loop_); });
        handOver(quit);  // see post()
        g_source_set_callback(source, runOnce, quit, forget);
        g_source_attach(source, context_);
        g_source_unref(source);
    }
    // Whoever still waits for an answer stops waiting now.
    std::set<std::shared_ptr<Job>> waiting;
    {
        std::lock_guard state(stateMutex_);
        waiting = waiting_;
    }
    for (const auto& job : waiting) {
        { std::lock_guard lock(job->mutex); }
        job->done.notify_all();
    }
    std::unique_lock lock(runMutex_);
    if (runEnded_.wait_for(lock, limit, [this] { return !running_; })) return true;
    lock.unlock();
    std::lock_guard state(stateMutex_);
    log(LogType::error, "the accessibility thread was still busy at exit (" + currentWhat_ + ")");
    return false;
}

void AtspiThread::post(std::function<void()> work) {
    // After the end nothing runs the loop: the work goes here, with what it holds.
    if (stopping_) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // GLib's context orders the hand-over with its own lock, which ThreadSanitizer does not see.
    auto* held = new std::function<void()>(std::move(work));
    handOver(held);
    g_source_set_callback(source, runOnce, held, forget);
    g_source_attach(source, context_);
    g_source_unref(source);
}

bool AtspiThread::skip(const std::string& peer, std::string_view what) {
    (void)what;
    return unresponsive(peer);
}

std::size_t AtspiThread::waitingCallers() const {
    std::lock_guard lock(stateMutex_);
    return waiting_.size();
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
        if (job->abandoned || stopping_) {
            // Its caller gave up while it waited behind another question, or the run is over:
            // nobody wants the answer.
            job->state = Job::State::finished;
            return false;
        }
        job->state = Job::State::running;
        job->started = Clock::now();
    }
    if (available_) keepApplicationConnectionsOn(context_);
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
    if (abandoned) {
        // libatspi ends each call that its program leaves unanswered at its own limit, so a job
        // that took that long most likely ended without an answer rather than with a late one.
        const long took = millisecondsSince(job->posted);
        if (millisecondsSince(job->started) >= kLibraryTimeoutMs)
            log(LogType::info, job->peer + " ended " + job->what + " after " + std::to_string(took) + " ms, at libatspi's own limit of " +
                                   std::to_string(kLibraryTimeoutMs) + " ms a call: most likely unanswered; it is dropped");
        else
            log(LogType::info, job->peer + " answered " + job->what + " after " + std::to_string(took) +
                                   " ms; the late answer is dropped");
    }
}

bool AtspiThread::waitFor(const std::shared_ptr<Job>& job, Clock::time_point deadline) {
    {
        std::lock_guard state(stateMutex_);
        waiting_.insert(job);
    }
    struct Leave {
        AtspiThread& thread;
        const std::shared_ptr<Job>& job;
        ~Leave() {
            std::lock_guard state(thread.stateMutex_);
            thread.waiting_.erase(job);
        }
    } leave{*this, job};
    std::unique_lock lock(job->mutex);
    if (job->done.wait_until(lock, deadline, [&] { return job->state == Job::State::finished || stopping_; }) &&
        job->state == Job::State::finished)
        return true;
    job->abandoned = true;
    // The end of the run: nothing to tell, the program is not asked again anyway.
    if (stopping_) return false;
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
