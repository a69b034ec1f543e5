#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/backend_log.h"
#include "platform/accessibility_trust.h"
#include "platform/linux/x11/x11_display.h"

struct _XDisplay;

namespace zd {

class AtspiThread;

// Trusted when the AT-SPI bus answers with org.a11y.Status.IsEnabled true and the display offers
// RECORD (key observation) and XTEST (synthetic keys). The prompt switches IsEnabled on, so that
// applications started afterwards expose their text.
//
// A check never waits for the bus: it answers from the last answer at once, and the questions go
// out on the AtspiThread (the first one when the trust is made), each with a deadline of 1 s. A
// late answer keeps the last one; before the first answer the trust is taken as granted, never
// refused because the launcher was slow. The bus announces every change of IsEnabled, and a
// changed answer counts as one: observeChanges() passes them on as they arrive (on the bus's or
// the AtspiThread's thread), and the next check does not reuse the last answer. Otherwise the bus
// is asked again only every 30 s, and checks less than a second apart share one answer. The
// display is looked at over one connection kept open, without waiting for a reply. Any thread.
class LinuxAccessibilityTrust final : public AccessibilityTrust {
public:
    // Asks the bus on `thread` (required).
    LinuxAccessibilityTrust(std::shared_ptr<AtspiThread> thread, BackendLogPtr log);
    ~LinuxAccessibilityTrust() override;

    bool isTrusted(bool prompt) override;
    bool openSettings() override;
    Cancellable observeChanges(std::function<void()> changed) override;

    // One-off checks on connections of their own, waiting for the answer (5 s at most): for tests
    // and tools, never the program's threads.
    static bool displayHasKeyExtensions();
    // none when the accessibility bus cannot be asked
    static std::optional<bool> accessibilityEnabled();
    static bool enableAccessibility();

    // The shared state of the questions and the announcements; public for the bus's handlers.
    struct BusState;

private:
    bool keyExtensionsLocked();
    bool enabledNow(bool prompt);

    const std::shared_ptr<AtspiThread> thread_;
    std::mutex mutex_;
    X11Connection connection_;
    _XDisplay* display_ = nullptr;  // connection_'s, while it lasts
    std::optional<bool> keyExtensions_;  // of display_
    std::shared_ptr<BusState> bus_;
    std::atomic<bool> unansweredLogged_{false};
    std::chrono::steady_clock::time_point lastCheck_;
    std::optional<bool> lastAnswer_;
};

}  // namespace zd
