#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/accessibility_trust.h"
#include "platform/linux/x11/x11_display.h"

struct _XDisplay;
struct _GMainContext;
struct _GDBusConnection;

namespace zd {

// Trusted when the AT-SPI bus answers with org.a11y.Status.IsEnabled true and the display offers
// RECORD (key observation) and XTEST (synthetic keys). The prompt switches IsEnabled on, so that
// applications started afterwards expose their text.
//
// The bus announces every change of IsEnabled; observeChanges() passes the announcements on as
// they arrive (on the bus's own thread), so the hotkeys' watch needs no timer. Where the trust is
// still polled once a second (the permission checks until it is granted), a check without the
// prompt costs next to nothing: it keeps one display connection and waits for no reply on it; it
// asks the bus once and then listens to its announcements, asking again (asynchronously, answered
// at the next check) only every 30 s; and checks less than a second apart share one answer unless
// an announcement came between them.
class LinuxAccessibilityTrust final : public AccessibilityTrust {
public:
    LinuxAccessibilityTrust();
    ~LinuxAccessibilityTrust() override;

    bool isTrusted(bool prompt) override;
    bool openSettings() override;
    Cancellable observeChanges(std::function<void()> changed) override;

    // One-off checks on connections of their own.
    static bool displayHasKeyExtensions();
    // none when the accessibility bus cannot be asked
    static std::optional<bool> accessibilityEnabled();
    static bool enableAccessibility();

    // The shared state of the asynchronous IsEnabled reads and the announcements; public for the
    // bus's handlers.
    struct BusState;

private:
    bool keyExtensionsLocked();
    std::optional<bool> enabledLocked();
    bool promptedLocked();
    void listenLocked(_GDBusConnection* bus);

    std::mutex mutex_;
    X11Connection connection_;
    _XDisplay* display_ = nullptr;  // connection_'s, while it lasts
    std::optional<bool> keyExtensions_;  // of display_
    _GMainContext* replies_ = nullptr;   // where the bus's replies wait until the next check
    std::shared_ptr<BusState> bus_;
    _GDBusConnection* signalBus_ = nullptr;  // where IsEnabled's announcements are heard
    unsigned signalId_ = 0;
    unsigned filterId_ = 0;  // sees the announcements on the bus's thread
    std::chrono::steady_clock::time_point lastCheck_;
    std::optional<bool> lastAnswer_;
};

}  // namespace zd
