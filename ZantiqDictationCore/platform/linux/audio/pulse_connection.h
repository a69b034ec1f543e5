#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/backend_log.h"
#include "runtime/cancellable.h"

namespace zd {

// A connection to the PulseAudio server: a threaded main loop and a context that
// is made again when the server went away. Callers lock the loop, take the ready context, issue
// operations and wait for them; callbacks run on the loop's thread with the lock held.
//
// Every wait has a deadline of our own: a server that is stopped or busy keeps its socket open and
// simply does not answer, and libpulse would wait for it for ever. An operation that is not
// answered in time is cancelled (its callback never runs, so the caller's request may live on the
// stack) and one line naming it goes to the system log. The waits block: never on the main thread.
class PulseConnection {
public:
    using EventHandler = std::function<void(pa_subscription_event_type_t type, uint32_t index)>;
    // How long one operation, connection or stream start may take before it is given up.
    static constexpr std::chrono::milliseconds kDeadline{2000};

    // Where the lines of operations given up go (a sound server that stopped answering explains a
    // recording that did not start or volumes that did not change); nowhere when empty.
    using LogLine = std::function<void(const std::string& line)>;

    // `server` overrides the session's server address (PULSE_SERVER); empty means the session's.
    // The program's root makes one for the run and hands it to the devices list, the recording's
    // capture and the volumes, and stops it at the end of the run.
    explicit PulseConnection(std::string server = {}, std::chrono::milliseconds deadline = kDeadline,
                             LogLine log = {});
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Disconnects from the server and ends the loop's thread, which waits on nothing but its own
    // poll and callbacks (the server is never waited for there), so the join is short. Waiters
    // are woken and given up; from then on the connection finds no server. Not on the loop's own
    // thread.
    void stop();

    // Holds the loop's lock for a scope (a no-op on the loop's own thread, which holds it already).
    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
        bool locked_;
    };

    // With the lock held: the ready context, connecting first when needed; null when the server
    // cannot be reached or does not finish the connection by the deadline, with the reason in
    // `error`.
    pa_context* readyContext(std::string* error = nullptr);
    // With the lock held: waits until the operation ends and releases it. False when it did not
    // complete: the connection failed meanwhile, or the deadline passed (the operation is then
    // cancelled and logged as `what`, "reading the output's volume").
    bool wait(pa_operation* operation, std::string_view what);
    // With the lock held: waits until `done` answers true; false when the context fails or the
    // deadline passes first (logged as `what`).
    bool waitUntil(const std::function<bool()>& done, std::string_view what);
    // Wakes the waiters; callbacks of waited operations call it.
    void signal();
    pa_threaded_mainloop* loop() const { return loop_; }

    // Server events of the sources and the server itself, on the loop's thread. The subscription
    // survives a restart of the server: it is renewed when the connection comes back, and the
    // handlers then see a server change.
    Cancellable subscribe(EventHandler handler);

private:
    static void onContextState(pa_context* context, void* self);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void onReconnectTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
    static void onDeadline(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
    // With the lock held: waits for `done` until the deadline; `needsContext`: a failed context
    // ends the wait too.
    bool waitWithDeadline(const std::function<bool()>& done, std::string_view what, bool needsContext);
    void connectLocked();
    void subscribeLocked();
    void dispatch(pa_subscription_event_type_t type, uint32_t index);

    std::string server_;
    std::chrono::milliseconds deadline_;
    LogLine log_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool subscribed_ = false;
    bool reconnectPending_ = false;
    bool connectedBefore_ = false;
    bool stopped_ = false;  // under the loop's lock
    std::string lastError_;

    std::mutex handlersMutex_;
    std::map<int, std::shared_ptr<EventHandler>> handlers_;
    int nextHandler_ = 0;
};

}  // namespace zd
