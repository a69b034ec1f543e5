#pragma once

#include <optional>

#include "platform/accessibility_trust.h"

namespace zd {

// Trusted when the AT-SPI bus answers with org.a11y.Status.IsEnabled true and the display offers
// RECORD (key observation) and XTEST (synthetic keys). The prompt switches IsEnabled on, so that
// applications started afterwards expose their text.
class LinuxAccessibilityTrust final : public AccessibilityTrust {
public:
    bool isTrusted(bool prompt) override;
    bool openSettings() override;

    static bool displayHasKeyExtensions();
    // none when the accessibility bus cannot be asked
    static std::optional<bool> accessibilityEnabled();
    static bool enableAccessibility();
};

}  // namespace zd
