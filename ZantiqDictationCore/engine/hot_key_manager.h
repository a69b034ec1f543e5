#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "foundation/logger_protocol.h"
#include "platform/key_event_source.h"
#include "runtime/cancellable.h"
#include "runtime/dispatch_queue.h"

namespace zd {

class PermissionService;

// The process's one observer of the session's keys. It matches every key event against the
// registered hotkeys (a key code plus a modifier mask) and calls their callbacks on its serial
// queue; it never consumes or changes an event. It watches accessibility trust once a second
// while monitoring, and re-creates the key observation when the display connection breaks.
class HotKeyManager : public std::enable_shared_from_this<HotKeyManager> {
public:
    using Callback = std::function<void()>;
    using SourceFactory = std::function<std::unique_ptr<KeyEventSource>()>;

    static std::shared_ptr<HotKeyManager> shared();

    HotKeyManager(std::shared_ptr<PermissionService> permissions, SourceFactory makeSource,
                  std::shared_ptr<LoggerProtocol> logger);
    ~HotKeyManager();

    // The key code in bits 0-15 and the Shift/Control/Option/Command flags (mask 0x1E0000) moved
    // to bits 33-36; every other flag is dropped.
    static uint64_t combinedKey(uint16_t keyCode, uint64_t modifiers);

    // Main thread.
    void startHotkeyMonitoring();
    // Any thread but the manager's queue (a callback must not call these synchronously).
    void addHotKey(uint16_t keyCode, uint64_t modifiers, Callback onPress);
    void addHotKey(uint16_t keyCode, uint64_t modifiers, Callback onPress, Callback onRelease);
    void removeHotKey(uint16_t keyCode, uint64_t modifiers);
    // Main thread. Stops the observation, the trust watch and any pending retry; the
    // registrations stay for the next start.
    void teardown();

    bool isMonitoring() const { return eventTap_ != nullptr; }
    const DispatchQueuePtr& concurrencyQueue() const { return concurrencyQueue_; }

    // The matching step, on the manager's queue.
    void handleKeyEvent(uint64_t key, const KeyEvent& event);

private:
    struct HotKeyCallbacks {
        Callback onPress;
        Callback onRelease;  // empty when none
    };

    void createEventTap();
    void removeEventTap();
    void handleTapInvalidation(const KeyEventSource* source);
    void firePress(const KeyEvent& event, uint64_t key, const HotKeyCallbacks& callbacks);
    void startAccessibilityWatch();
    void log(const std::string& message, LogLevel level);

    std::shared_ptr<PermissionService> permissions_;
    SourceFactory makeSource_;
    std::shared_ptr<LoggerProtocol> logger_;

    // On concurrencyQueue_ only.
    std::map<uint64_t, HotKeyCallbacks> hotKeyCallbacks_;
    std::map<uint64_t, bool> hotKeyIsPressed_;
    uint64_t previousFlags_ = 0;
    bool isTearingDown_ = false;

    // Main thread only.
    std::unique_ptr<KeyEventSource> eventTap_;
    bool previousAccessibilityState_ = false;
    Cancellable accessibilityCheckTimer_;
    Cancellable retryTimer_;

    DispatchQueuePtr concurrencyQueue_;
};

}  // namespace zd
