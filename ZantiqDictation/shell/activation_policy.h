#pragma once

namespace zd {

// Regular: the application has a task-bar entry; accessory: it has none (a tray application).
class ActivationPolicy {
public:
    enum class Value { regular, accessory };

    // The rule applied whenever the setup, preferences, help or feedback window closes: the
    // application returns to the accessory policy when, apart from the closing window, no setup,
    // preferences or help window is open. An open feedback window never counts.
    static bool shouldReturnToAccessory(bool setupWindowOpen, bool preferencesOpen, bool helpOpen) {
        return !setupWindowOpen && !preferencesOpen && !helpOpen;
    }
};

}  // namespace zd
