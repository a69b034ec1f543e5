/*
 * Owns a PulseAudio threaded main loop and a single context to a sound server; it connects lazily
 * and reconnects while event handlers exist. A caller takes a Lock and gets a READY context from
 * readyContext, which waits up to the deadline for a connection in progress. The caller then
 * starts an operation whose callback calls signal(), and passes it to wait. wait sleeps on the
 * loop's condition until the operation ends, the context fails, stop() runs or a deadline timer
 * fires. State changes arrive in onContextState: a failure with handlers present schedules a
 * reconnect one second later, and a return to READY resubscribes and sends the handlers a server
 * change event. Handlers are kept under their own mutex and called from a copy.
 */
#include "platform/linux/audio/pulse_connection.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/app_resources.h"

namespace zd {

// Runs only once, guarded by stopped_ under the loop lock. The callbacks are cleared before the
// disconnect, so none arrive for a context that has been released.
void PulseConnection::stop() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stopped_) {
        pa_threaded_mainloop_unlock(loop_);
        return;
    }
    stopped_ = true;
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Whoever waits for an answer sees the end rather than a deadline nobody would run now.
    pa_threaded_mainloop_signal(loop_, 0);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
}

PulseConnection::PulseConnection(std::string server, std::chrono::milliseconds deadline, LogLine log)
    : server_(std::move(server)), deadline_(deadline), log_(std::move(log)) {
    // If the loop cannot be created or started, loop_ stays null; every later call then fails
    // instead of throwing.
    loop_ = pa_threaded_mainloop_new();
    if (loop_) {
        pa_threaded_mainloop_set_name(loop_, "zd-pulse");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }
}

PulseConnection::~PulseConnection() {
    if (!loop_) return;
    stop();
    pa_threaded_mainloop_free(loop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) {
    // On the loop's own thread callbacks already run holding the lock, so this Lock takes it only
    // from other threads and releases it only if it took it.
    locked_ = loop_ && !pa_threaded_mainloop_in_thread(loop_);
    if (locked_) pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
    if (locked_) pa_threaded_mainloop_unlock(loop_);
}

void PulseConnection::signal() {
    if (loop_) pa_threaded_mainloop_signal(loop_, 0);
}

void PulseConnection::connectLocked() {
    // A good context, connecting or ready, is kept. A failed or terminated one is released and
    // replaced with a new one.
    if (context_) {
        const auto state = pa_context_get_state(context_);
        if (PA_CONTEXT_IS_GOOD(state)) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // A new context has no subscription yet.
    subscribed_ = false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zantiq Dictation");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.zantiqdictation");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Zantiq Dictation", props);
    pa_proplist_free(props);
    if (!context_) {
        lastError_ = "Cannot create a PulseAudio context";
        return;
    }
    pa_context_set_state_callback(context_, &onContextState, this);
    // PA_CONTEXT_NOAUTOSPAWN means no server is started. An empty server_ passes null, which
    // selects the default server. If the connect fails at once, the context stays in place, and
    // readyContext reports its error.
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        lastError_ = std::string("Cannot connect to the sound server: ") + pa_strerror(pa_context_errno(context_));
    }
}

// Needs the loop lock to be held.
pa_context* PulseConnection::readyContext(std::string* error) {
    if (!loop_) {
        if (error) *error = "Cannot start the PulseAudio main loop";
        return nullptr;
    }
    if (stopped_) {
        if (error) *error = "The sound server connection has ended";
        return nullptr;
    }
    connectLocked();
    if (!context_) {
        if (error) *error = lastError_;
        return nullptr;
    }
    const auto state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return context_;
    if (PA_CONTEXT_IS_GOOD(state)) {
        // The loop's own thread cannot wait for itself: the caller tries again later.
        if (pa_threaded_mainloop_in_thread(loop_)) {
            if (error) *error = "The sound server connection is not ready yet";
            return nullptr;
        }
        // Another waiter may give the connection up meanwhile (context_ null).
        const bool settled = waitWithDeadline(
            [this] {
                if (!context_) return true;
                const auto s = pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            "connecting", false);
        if (!context_) {
            if (error) *error = "The sound server did not answer";
            return nullptr;
        }
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
        // Not settled means the deadline passed while the context was still connecting.
        if (!settled) {
            // Dropped, so that the next caller starts a connection of its own rather than waiting
            // on this one again.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
            subscribed_ = false;
            if (error) *error = "The sound server did not answer";
            return nullptr;
        }
    }
    // Reached when the context is failed or terminated.
    if (error) {
        *error = std::string("Cannot connect to the sound server: ") + pa_strerror(pa_context_errno(context_));
    }
    return nullptr;
}

bool PulseConnection::wait(pa_operation* operation, std::string_view what) {
    // A null operation means the request could not be sent.
    if (!operation) return false;
    waitWithDeadline([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, what, true);
    // Not answered (the loop's own thread cannot wait for itself, the connection failed, the
    // deadline passed): cancelled, so that its callback never runs on the caller's request.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    // Only a completed operation counts; a cancelled one returns false. The operation is always
    // unreferenced.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, std::string_view what) {
    return waitWithDeadline(done, what, true);
}

bool PulseConnection::waitWithDeadline(const std::function<bool()>& done, std::string_view what, bool needsContext) {
    // Checking first lets an operation that is already answered succeed, even on the loop's thread
    // or after stop().
    if (done()) return true;
    if (!loop_ || stopped_ || pa_threaded_mainloop_in_thread(loop_)) return false;
    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    // Wakes this wait at the deadline, whatever the server does. The loop's timers run on the wall
    // clock, so the timer is set again from the steady clock's time left before each wait: a
    // clock step can neither end the wait early nor leave it without a wake-up.
    auto* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* timer = nullptr;
    const auto wakeAt = [&deadline] {
        using std::chrono::microseconds;
        const auto left = std::chrono::duration_cast<microseconds>(deadline - std::chrono::steady_clock::now());
        timeval when;
        gettimeofday(&when, nullptr);
        // Example: with 2.5 s left and tv_usec at 700000, micros is 3200000, which adds 3 s and
        // sets tv_usec to 200000. An overdue wait gets 0 left and wakes at once.
        const auto micros = std::max<std::int64_t>(left.count(), 0) + when.tv_usec;
        when.tv_sec += static_cast<time_t>(micros / 1000000);
        when.tv_usec = static_cast<suseconds_t>(micros % 1000000);
        return when;
    };
    bool answered = true;
    while (!done()) {
        if (stopped_) {
            answered = false;
            break;
        }
        if (needsContext && (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))) {
            answered = false;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (log_) log_("PulseAudio: " + std::string(what) + " got no answer from the sound server within " +
                 std::to_string(deadline_.count()) + " ms; given up");
            answered = false;
            break;
        }
        const timeval when = wakeAt();
        // A single timer is reused for the whole wait and moved before each sleep.
        if (timer) api->time_restart(timer, &when);
        else timer = api->time_new(api, &when, &onDeadline, this);
        // Releases the lock while it sleeps and returns on any signal; the loop then checks every
        // condition again.
        pa_threaded_mainloop_wait(loop_);
    }
    // The timer belongs to this single wait and does not outlive it.
    if (timer) api->time_free(timer);
    return answered;
}

// Only wakes the waiters; each waiter compares the steady clock itself to decide whether its
// deadline has passed.
void PulseConnection::onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
    // The event is set again or freed by its waiter.
    static_cast<PulseConnection*>(raw)->signal();
}

void PulseConnection::onContextState(pa_context* context, void* raw) {
    auto* self = static_cast<PulseConnection*>(raw);
    // Ignores events from a context that has already been replaced.
    if (context != self->context_) return;
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        // The first READY is not a restart, so no change event is sent then.
        const bool restarted = self->connectedBefore_;
        self->connectedBefore_ = true;
        bool haveHandlers;
        {
            std::lock_guard lock(self->handlersMutex_);
            haveHandlers = !self->handlers_.empty();
        }
        if (haveHandlers) {
            self->subscribeLocked();
            // The devices may be different after the server came back.
            if (restarted)
                self->dispatch(static_cast<pa_subscription_event_type_t>(PA_SUBSCRIPTION_EVENT_SERVER |
                                                                          PA_SUBSCRIPTION_EVENT_CHANGE),
                               PA_INVALID_INDEX);
        }
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        self->subscribed_ = false;
        bool haveHandlers;
        {
            std::lock_guard lock(self->handlersMutex_);
            haveHandlers = !self->handlers_.empty();
        }
        // reconnectPending_ keeps repeated failure states from stacking up timers.
        if (haveHandlers && !self->reconnectPending_) {
            self->reconnectPending_ = true;
            timeval tv;
            gettimeofday(&tv, nullptr);
            tv.tv_sec += 1;
            auto* api = pa_threaded_mainloop_get_api(self->loop_);
            api->time_new(api, &tv, &onReconnectTimer, self);
        }
    }
    // Wakes any waiter in readyContext whose connection has just settled.
    pa_threaded_mainloop_signal(self->loop_, 0);
}

void PulseConnection::onReconnectTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* raw) {
    auto* self = static_cast<PulseConnection*>(raw);
    // The timer is used once and freed here.
    api->time_free(event);
    self->reconnectPending_ = false;
    self->connectLocked();
    // A connect that fails at once raises no state callback, so this call schedules the next
    // attempt itself.
    if (self->context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context_)))
        onContextState(self->context_, self);  // failed at once: try again later
}

void PulseConnection::subscribeLocked() {
    // Subscribes at most once per context, and only when it is READY. subscribed_ records that the
    // request was sent, not that the server answered it.
    if (subscribed_ || !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    pa_context_set_subscribe_callback(context_, &onEvent, this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
                                                    PA_SUBSCRIPTION_MASK_SINK);
    if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
        pa_operation_unref(op);
        subscribed_ = true;
    }
}

void PulseConnection::onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* raw) {
    static_cast<PulseConnection*>(raw)->dispatch(type, index);
}

// Handlers are called from a copy taken under the mutex, so a handler can subscribe or cancel
// without deadlock, and a handler removed meanwhile still finishes its call.
void PulseConnection::dispatch(pa_subscription_event_type_t type, uint32_t index) {
    std::vector<std::shared_ptr<EventHandler>> handlers;
    {
        std::lock_guard lock(handlersMutex_);
        for (auto& [id, handler] : handlers_) handlers.push_back(handler);
    }
    for (auto& handler : handlers) (*handler)(type, index);
}

Cancellable PulseConnection::subscribe(EventHandler handler) {
    int id;
    {
        std::lock_guard lock(handlersMutex_);
        // Ids only ever increase, so cancelling one handler never removes another.
        id = nextHandler_++;
        handlers_[id] = std::make_shared<EventHandler>(std::move(handler));
    }
    {
        Lock lock(*this);
        // readyContext may wait up to the deadline. With a failed context, onContextState
        // schedules a reconnect; one that is still connecting subscribes from its own READY
        // callback.
        if (readyContext()) subscribeLocked();
        else if (context_) onContextState(context_, this);  // schedules the next attempt
    }
    // Cancelling only removes the handler; the server subscription stays.
    return Cancellable([this, id] {
        std::lock_guard lock(handlersMutex_);
        handlers_.erase(id);
    });
}

}  // namespace zd
