#pragma once

#include <cstdint>
#include <string>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>

#include "foundation/logger_protocol.h"
#include "platform/key_event_source.h"
#include "runtime/cancellable.h"
#include "runtime/event_bus.h"
#include "runtime/task_queue.h"

namespace zd {

class PermissionService;

// The process's one observer of the session's keys. It matches every key event against the
// registered hotkeys (a key code plus a modifier mask) and calls their callbacks on the
// observation's thread, one at a time and outside its locks; it never changes an event, and consumes only the hotkeys it was asked to grab, so that
// they do not type into the focused application. It watches accessibility trust once a second
// while monitoring, and re-creates the key observation when the display connection breaks.
class HotKeyManager : public std::enable_shared_from_this<HotKeyManager> {
public:
    using Callback = std::function<void()>;
    using SourceFactory = std::function<std::unique_ptr<KeyEventSource>()>;

    // Whether a hotkey reaches the manager alone, or the desktop already takes it for itself.
    enum class Availability {
        available,       // grabbed, or a key that is only listened to (a modifier alone)
        takenByDesktop,  // another client grabs it: the manager sees it, and so does the desktop
        unknown,         // not monitoring, so nothing can be asked
    };
    // What became of the grab of one hotkey.
    struct GrabChange {
        uint16_t keyCode = 0;
        uint64_t modifiers = 0;
        bool takenByDesktop = false;
        // The desktop's configuration binds it to another command, and the key never arrives.
        bool boundByUser = false;
        // Where the desktop was asked to bind the hotkey as its shortcut and did not: why, in
        // words; empty otherwise.
        std::string notBoundByDesktop;
        // Why the hotkey cannot work with the keyboard's layout now, empty where it can.
        std::string layoutProblem;
    };
    // Posted on the main queue when the grab of a hotkey was taken or refused, and again whenever
    // the layout changes.
    static constexpr Event<GrabChange> hotKeyGrabDidChange{"hotKeyGrabDidChange"};

    // Announces on `bus`.
    HotKeyManager(std::shared_ptr<PermissionService> permissions, SourceFactory makeSource,
                  std::shared_ptr<EventBus> bus, std::shared_ptr<LoggerProtocol> logger);
    ~HotKeyManager();

    // The key code in bits 0-15 and the Shift/Control/Option/Command flags (KeyMap::hotkeyModifierMask) moved
    // to bits 33-36; every other flag is dropped.
    static uint64_t combinedKey(uint16_t keyCode, uint64_t modifiers);

    // Main thread.
    void startHotkeyMonitoring();
    // Any thread, a hotkey's own callback included.
    void addHotKey(uint16_t keyCode, uint64_t modifiers, Callback onPress);
    void addHotKey(uint16_t keyCode, uint64_t modifiers, Callback onPress, Callback onRelease);
    void removeHotKey(uint16_t keyCode, uint64_t modifiers);
    // Main thread. Takes a registered hotkey away from the focused application (a passive grab
    // while monitoring, taken again by every new observation) until removeHotKey().
    void grabHotKey(uint16_t keyCode, uint64_t modifiers);
    // Main thread. Gives a grabbed hotkey back to the focused application; it stays registered.
    void ungrabHotKey(uint16_t keyCode, uint64_t modifiers);
    // Main thread. True while the observation sees only the hotkeys it grabbed (a Wayland
    // compositor's bindings): a hotkey that is only to be listened to must be grabbed meanwhile.
    bool listensOnlyToGrabbedKeys();
    // Main thread. For a grabbed hotkey, the outcome of its grab; for another, whether the desktop
    // would let it be grabbed now.
    Availability availability(uint16_t keyCode, uint64_t modifiers);
    // Main thread. Why the hotkey cannot work with the keyboard's layout now, in words for the
    // user; none where it can, or while nothing observes the keys.
    std::optional<std::string> layoutProblem(uint16_t keyCode, uint64_t modifiers);
    // Main thread. Stops the observation, the trust watch and any pending retry; the
    // registrations stay for the next start.
    void teardown();

    bool isMonitoring() const { return eventTap_ != nullptr; }

    // The matching step, on the observation's thread: calls the hotkey's callback, if any.
    void handleKeyEvent(uint64_t key, const KeyEvent& event);

private:
    struct HotKeyCallbacks {
        Callback onPress;
        Callback onRelease;  // empty when none
    };

    void createEventTap();
    void removeEventTap();
    void handleTapInvalidation(const KeyEventSource* source);
    void handleLayoutChange(const KeyEventSource* source);
    void handleGrabAnswer(const KeyEventSource* source, uint16_t keyCode, uint64_t modifiers,
                          KeyEventSource::Grab outcome, bool boundByDesktop, const std::string& detail);
    // With keysMutex_ held: the callback the event calls for, if any.
    Callback matchKeyEvent(uint64_t key, const KeyEvent& event);
    void startAccessibilityWatch();
    // With grabMutex_ held.
    void applyGrab(uint64_t key);
    void log(const std::string& message, LogLevel level);

    std::shared_ptr<PermissionService> permissions_;
    SourceFactory makeSource_;
    std::shared_ptr<EventBus> bus_;
    std::shared_ptr<LoggerProtocol> logger_;

    // Guarded by keysMutex_.
    std::mutex keysMutex_;
    std::map<uint64_t, HotKeyCallbacks> hotKeyCallbacks_;
    std::map<uint64_t, bool> hotKeyIsPressed_;
    uint64_t previousFlags_ = 0;
    std::set<uint64_t> grabbedKeys_;  // asked to be grabbed, whatever the desktop allowed

    struct HotKeyGrab {
        uint16_t keyCode;
        uint64_t modifiers;
        std::optional<KeyEventSource::Grab> outcome;  // of the live observation
    };
    // With grabMutex_ held: logs a new outcome and announces it.
    void announceGrab(const HotKeyGrab& grab, KeyEventSource::Grab outcome, const std::string& notBound = {});
    // Created and dropped on the main thread; guarded by grabMutex_ together with the grabs.
    std::unique_ptr<KeyEventSource> eventTap_;
    std::mutex grabMutex_;
    std::map<uint64_t, HotKeyGrab> grabs_;
    // Main thread only.
    bool previousAccessibilityState_ = false;
    Cancellable accessibilityCheckTimer_;  // the trust watch: its announcements, or a timer without them
    Cancellable retryTimer_;
};

}  // namespace zd
