#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/desktop_session.h"
#include "platform/key_event_source.h"
#include "platform/linux/portal/desktop_portal.h"

struct _GCancellable;
struct _GDBusConnection;
struct _GMainContext;
struct _GVariant;

namespace zd {

// Keys for the program where the desktop portal offers global shortcuts (KDE Plasma, GNOME from
// 48): a grabbed key combination becomes a shortcut of a portal session, bound once the desktop
// agrees (it may show its own dialog, where the user can also choose other keys), and the
// shortcut's activation and deactivation are delivered as the combination's press and release,
// whatever keys the user gave it. The desktop then keeps the keys from every other program.
//
// Every other key is left to `fallback` (X11 RECORD on the Xwayland display: the keys of X11
// windows only), which also takes the grab of a combination the desktop did not bind (the user
// declined, the portal failed, or it has no form for the keys) and is told in words through the
// grab handler. Its events for a combination the portal binds are dropped, so one press never
// counts twice. Keys that are only observed, Escape during a dictation among them, are therefore
// seen only while an X11 window has the keyboard: each binding may ask the user, and a shortcut
// bound for good would take Escape from every other program.
//
// KDE keeps every shortcut a portal session ever bound in its own list (System Settings,
// Shortcuts), with its keys reserved, after the session is closed. On KDE the source therefore
// removes from that list (KGlobalAccel) the shortcuts of its earlier sessions whenever a new
// session replaces them, so that the list holds only the current hotkey.
//
// The portal is spoken to from the source's own thread; a portal that goes away ends the
// observation (the invalidation handler), so that a new source binds the keys again.
class GlobalShortcutsKeyEventSource final : public KeyEventSource {
public:
    static constexpr const char* interfaceName = "org.freedesktop.portal.GlobalShortcuts";
    static constexpr const char* description = "Start and stop a dictation";
    // The token of every shortcut session: the name KDE keeps the shortcuts under when the portal
    // knows no application id.
    static constexpr const char* sessionToken = "ZantiqDictation";
    // How long the desktop's question may stay unanswered.
    static constexpr std::chrono::seconds bindLimit{120};

    // KDE's keeper of global shortcuts.
    static constexpr const char* kdeShortcutsBusName = "org.kde.kglobalaccel";

    // `fallback` may be null; `desktop` is the session's desktop family (what KDE does differs);
    // `portal` is the portal's bus name and `kdeShortcuts` KGlobalAccel's.
    GlobalShortcutsKeyEventSource(std::unique_ptr<KeyEventSource> fallback, DesktopSession::Family desktop,
                                  std::string portal = DesktopPortal::busName,
                                  std::string kdeShortcuts = kdeShortcutsBusName);
    ~GlobalShortcutsKeyEventSource() override;

    std::expected<void, Failure> start(EventHandler onEvent, InvalidationHandler onInvalidated) override;
    void stop() override;
    bool isRunning() const override;
    Grab grabKey(uint16_t keyCode, uint64_t modifiers) override;
    void ungrabKey(uint16_t keyCode, uint64_t modifiers) override;
    bool grabAsksDesktop() const override { return true; }
    void setGrabHandler(GrabHandler onGrab) override;

    // The portal's form of a combination ("CTRL+ALT+space"; the right Ctrl key alone is
    // "Control_R"); none for a key without a name there.
    static std::optional<std::string> trigger(uint16_t keyCode, uint64_t modifiers);
    // The shortcut's id for a combination, and the combination back from an id.
    static std::string shortcutId(uint16_t keyCode, uint64_t modifiers);
    static std::optional<std::pair<uint16_t, uint64_t>> parseShortcutId(const std::string& id);

private:
    using Combination = std::pair<uint16_t, uint64_t>;

    void run();
    // On the source's thread: binds what is wanted, in a new session when it changed.
    void sync();
    void scheduleSync();
    void closeSession();
    // The steps of sync(), on the source's thread. What should be bound, when the live session
    // does not bind exactly that.
    std::optional<std::set<Combination>> changedCombinations() const;
    // Leaves to the fallback what this desktop cannot bind.
    void fallBackUnbindable(std::set<Combination>& desired);
    // A new session with `desired` bound; false when none came of it (the fallback was told).
    bool bindInNewSession(const std::set<Combination>& desired);
    // The portal's session, whose answer (a new reference) may already list the shortcuts bound.
    std::optional<_GVariant*> createSession(const std::set<Combination>& desired);
    // Takes what the desktop says it bound (and to which keys) for each of `desired`.
    void acceptBound(_GVariant* results, const std::set<Combination>& desired);
    // On KDE: removes from KDE's list the shortcuts of earlier sessions that the live one does not bind.
    void forgetEarlierShortcuts();
    // Hands the combinations to the fallback and tells why.
    void fallBack(const std::set<Combination>& combinations, const std::string& detail);
    void report(Combination combination, Grab outcome, bool boundByDesktop, const std::string& detail);
    void invalidate();
    void onShortcut(bool activated, _GVariant* parameters);
    void onOwnerChanged(_GVariant* parameters);
    static void shortcutSignal(_GDBusConnection*, const char*, const char*, const char*, const char* signal,
                               _GVariant* parameters, void* self);
    static void ownerSignal(_GDBusConnection*, const char*, const char*, const char*, const char*,
                            _GVariant* parameters, void* self);

    std::unique_ptr<KeyEventSource> fallback_;
    const DesktopSession::Family desktop_;
    std::string portal_;
    std::string kdeShortcuts_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> invalidated_{false};
    EventHandler onEvent_;
    InvalidationHandler onInvalidated_;
    GrabHandler onGrab_;
    std::thread thread_;
    _GMainContext* context_ = nullptr;
    _GCancellable* cancel_ = nullptr;
    // Guarded by mutex_.
    std::set<Combination> wanted_;           // grabbed by the caller
    std::set<Combination> declined_;         // asked and not bound: the fallback holds them
    std::set<Combination> fallbackGrabbed_;  // grabbed through the fallback
    std::set<Combination> bound_;            // bound by the portal in the live session
    // The source's thread only.
    _GDBusConnection* bus_ = nullptr;
    std::string busFailure_;  // why there is no bus
    std::string session_;
    std::set<Combination> pressed_;
};

}  // namespace zd
