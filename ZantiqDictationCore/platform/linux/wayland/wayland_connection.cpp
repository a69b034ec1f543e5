/*
 * Holds one Wayland display connection with its seat, data-control manager and virtual-keyboard
 * manager, and a reading thread that dispatches its events. Callers send requests while holding
 * mutex(), then flush() or sync(); the thread dispatches under the same mutex, so listeners run
 * with it held. An eventfd wakes the thread from poll, both to flush and to stop. globals() stands
 * apart: a short-lived connection that only lists the interface names the compositor announces.
 */
#include "platform/linux/wayland/wayland_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <condition_variable>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace zd {
namespace {

// Collects each announced interface name into the std::set passed as data; removals are ignored.
const wl_registry_listener kNamesOnly = {
    [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        static_cast<std::set<std::string>*>(data)->insert(interface);
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

std::optional<std::set<std::string>> WaylandConnection::globals(const std::string& socketName,
                                                                std::chrono::milliseconds limit) {
    std::set<std::string> names;
    // An empty socket name or a failed connection gives an empty set, not none; none means only
    // that no answer came within the limit.
    if (socketName.empty()) return names;
    wl_display* display = wl_display_connect(socketName.c_str());
    if (!display) return names;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kNamesOnly, &names);
    // A round trip by hand, with a deadline: the compositor announces its globals before it
    // answers the sync that follows the registry's request.
    bool answered = false;
    static const wl_callback_listener kDone = {[](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kDone, &answered);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool broken = false;
    // prepare_read fails while events are queued, so those are dispatched first; once it succeeds,
    // the read must end either in read_events or in cancel_read.
    while (!answered && !broken) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) broken = true;
            if (answered || broken) break;
        }
        if (answered || broken) break;
        wl_display_flush(display);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        // A passed deadline, a poll timeout or a poll error cancels the read and stops with
        // `answered` false.
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        // A broken connection ends the loop and returns the names heard so far.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) broken = true;
    }
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered && !broken) return std::nullopt;
    return names;
}

std::shared_ptr<WaylandConnection> WaylandConnection::connect(const std::string& display) {
    if (display.empty()) return nullptr;
    std::shared_ptr<WaylandConnection> connection(new WaylandConnection());
    if (!connection->open(display)) return nullptr;
    return connection;
}

void WaylandConnection::handleGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                     uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    // Only the first seat is bound, at version 1; data control is bound at the announced version
    // capped at 2, so a version 1 manager is bound at 1.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        self->dataControlVersion_ = std::min<uint32_t>(version, 2);
        self->dataControl_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->dataControlVersion_));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        self->virtualKeyboard_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void WaylandConnection::handleGlobalRemove(void*, wl_registry*, uint32_t) {}

bool WaylandConnection::open(const std::string& display) {
    display_ = wl_display_connect(display.c_str());
    if (!display_) return false;
    static const wl_registry_listener listener = {&WaylandConnection::handleGlobal,
                                                  &WaylandConnection::handleGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    // The first round trip delivers the globals and binds them; the second lets the objects just
    // bound deliver their first events before the thread starts.
    wl_display_roundtrip(display_);
    // On failure connect drops the connection, and the destructor releases what was bound.
    if (!seat_) return false;
    wl_display_roundtrip(display_);
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_) return false;
    // Started last, once every field it reads is set.
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

WaylandConnection::~WaylandConnection() {
    if (thread_.joinable()) {
        thread_.request_stop();
        // request_stop alone does not wake a poll that has no timeout; the eventfd write does.
        const uint64_t one = 1;
        (void)!write(wakeFd_.get(), &one, sizeof one);
        thread_.join();
    }
    if (!display_) return;
    // libwayland frees no proxy of its own accord: everything bound here goes before the display.
    for (auto& [callback, release] : pendingSyncs_) {
        release(wl_callback_get_user_data(callback));
        wl_callback_destroy(callback);
    }
    pendingSyncs_.clear();
    if (virtualKeyboard_) zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboard_);
    if (dataControl_) zwlr_data_control_manager_v1_destroy(dataControl_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

void WaylandConnection::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // Queued events are dispatched under mutex_ until prepare_read succeeds; the flush then
        // sends what callers queued.
        while (wl_display_prepare_read(display_) != 0) {
            std::lock_guard lock(mutex_);
            wl_display_dispatch_pending(display_);
        }
        wl_display_flush(display_);
        pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        // poll has no timeout and watches the display and the eventfd; a poll error retries after
        // cancelling the read, while a stop or a hangup ends the thread.
        if (poll(fds, 2, -1) < 0 || stop.stop_requested() || (fds[0].revents & (POLLERR | POLLHUP))) {
            wl_display_cancel_read(display_);
            if (stop.stop_requested() || (fds[0].revents & (POLLERR | POLLHUP))) return;
            continue;
        }
        // Read only when the display has data; otherwise the prepared read is cancelled.
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display_) < 0) return;
        } else {
            wl_display_cancel_read(display_);
        }
        if (fds[1].revents & POLLIN) {
            // The non-blocking eventfd is drained so the next poll sleeps again.
            uint64_t count = 0;
            (void)!read(wakeFd_.get(), &count, sizeof count);
        }
        std::lock_guard lock(mutex_);
        // A dispatch error ends the thread; broken() then reports the connection's error.
        if (wl_display_dispatch_pending(display_) < 0) return;
    }
}

bool WaylandConnection::flush() {
    // EAGAIN means the socket buffer is full: the rest stays queued for the thread's next flush.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) return false;
    // The reading thread may be asleep in poll: wake it so that it flushes what is left.
    const uint64_t one = 1;
    (void)!write(wakeFd_.get(), &one, sizeof one);
    return !broken();
}

bool WaylandConnection::broken() const { return wl_display_get_error(display_) != 0; }

// Waits up to `limit` for the compositor's answer to a sync, which comes after all earlier
// requests. `done` is shared by the waiter and the listener, so a waiter that gives up leaves the
// listener valid state; Pending is freed by the listener, or by the destructor through
// pendingSyncs_.
bool WaylandConnection::sync(std::chrono::milliseconds limit) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    struct Pending {
        std::shared_ptr<Done> done;
        WaylandConnection* connection;
    };
    auto done = std::make_shared<Done>();
    static const wl_callback_listener listener = {[](void* data, wl_callback* callback, uint32_t) {
        auto* pending = static_cast<Pending*>(data);
        {
            std::lock_guard lock(pending->done->mutex);
            pending->done->done = true;
        }
        pending->done->changed.notify_all();
        // Listeners run with mutex_ held.
        pending->connection->pendingSyncs_.erase(callback);
        wl_callback_destroy(callback);
        delete pending;
    }};
    {
        std::lock_guard lock(mutex_);
        // The request and its entry in pendingSyncs_ are made under mutex_, so the reading thread
        // cannot dispatch the answer before the entry exists.
        wl_callback* callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &listener, new Pending{done, this});
        pendingSyncs_[callback] = [](void* data) { delete static_cast<Pending*>(data); };
    }
    if (!flush()) return false;
    std::unique_lock lock(done->mutex);
    // False on timeout; the callback stays pending, and its later answer only sets a flag no one
    // waits for.
    return done->changed.wait_for(lock, limit, [&] { return done->done; });
}

}  // namespace zd
