#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/cancellable.h"

namespace zd {

// The process's one connection to the PulseAudio server: a threaded main loop and a context that
// is made again when the server went away. Callers lock the loop, take the ready context, issue
// operations and wait for them; callbacks run on the loop's thread with the lock held.
class PulseConnection {
public:
    using EventHandler = std::function<void(pa_subscription_event_type_t type, uint32_t index)>;

    static std::shared_ptr<PulseConnection> shared();

    // `server` overrides the session's server address (PULSE_SERVER); empty means the session's.
    explicit PulseConnection(std::string server = {});
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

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
    // cannot be reached, with the reason in `error`.
    pa_context* readyContext(std::string* error = nullptr);
    // With the lock held: waits until the operation ends and releases it. False when it did not
    // complete (the connection failed meanwhile).
    bool wait(pa_operation* operation);
    // With the lock held: waits until `done` answers true or the context fails.
    void waitUntil(const std::function<bool()>& done);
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
    void connectLocked();
    void subscribeLocked();
    void dispatch(pa_subscription_event_type_t type, uint32_t index);

    std::string server_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool subscribed_ = false;
    bool reconnectPending_ = false;
    bool connectedBefore_ = false;
    std::string lastError_;

    std::mutex handlersMutex_;
    std::map<int, std::shared_ptr<EventHandler>> handlers_;
    int nextHandler_ = 0;
};

}  // namespace zd
