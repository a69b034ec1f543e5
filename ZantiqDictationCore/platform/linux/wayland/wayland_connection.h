#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

struct wl_callback;
struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace zd {

// The program's own connection to the Wayland compositor of the session (its socket, as the
// session names it: DesktopSession::waylandDisplay), for the protocols that work without a window: the clipboard (data-control) and synthetic keys (the
// virtual keyboard). One thread of its own reads and dispatches the compositor's events; requests
// may be sent from any thread.
//
// Listeners run on that thread with `mutex()` held; code on other threads that touches the
// protocol objects it shares with listeners holds `mutex()` too, and never waits for the
// compositor while holding it.
class WaylandConnection {
public:
    // A new connection to the compositor at `display` (a socket name in XDG_RUNTIME_DIR, or a
    // path), its thread started; none when `display` is empty, nothing answers there or the
    // compositor offers no seat. The thread ends with the connection's last holder.
    static std::shared_ptr<WaylandConnection> connect(const std::string& display);
    // The interface names the compositor at `display` offers, read over a short connection of its
    // own; empty without a compositor. None when the compositor took the connection but did not
    // answer within `limit` (a stopped one: its socket takes connections and nobody reads them).
    static std::optional<std::set<std::string>> globals(const std::string& display, std::chrono::milliseconds limit);

    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    // None where the compositor does not offer them.
    zwlr_data_control_manager_v1* dataControlManager() const { return dataControl_; }
    uint32_t dataControlVersion() const { return dataControlVersion_; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboardManager() const { return virtualKeyboard_; }

    std::recursive_mutex& mutex() { return mutex_; }
    // Sends what was asked so far. False once the connection is broken.
    bool flush();
    // Waits until the compositor has handled every request sent before it, up to `limit`.
    bool sync(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    bool broken() const;

private:
    WaylandConnection() = default;
    bool open(const std::string& display);
    void run(std::stop_token stop);

    static void handleGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                             uint32_t version);
    static void handleGlobalRemove(void* data, wl_registry* registry, uint32_t name);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* dataControl_ = nullptr;
    uint32_t dataControlVersion_ = 0;
    zwp_virtual_keyboard_manager_v1* virtualKeyboard_ = nullptr;
    UniqueFd wakeFd_;
    // Syncs whose answer has not come (a sync that ran out of time), with what frees their data.
    std::map<wl_callback*, void (*)(void*)> pendingSyncs_;
    std::recursive_mutex mutex_;
    std::jthread thread_;
};

}  // namespace zd
