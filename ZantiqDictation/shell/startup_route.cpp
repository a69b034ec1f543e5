#include "shell/startup_route.h"

namespace zd {

StartupRoute StartupRoute::decide(const StartupState& s) {
    if (s.fullyAuthenticated) {
        StartupRoute route{.runSetup = true};
        if (!s.accessibility) route.step = "accessibility";
        else if (!s.microphone) route.step = "microphone";
        else if (!s.hotkeyStored) route.step = "hotkey";
        else if (!s.presetSelected) route.step = "model", route.message = languageMissingMessage;
        else if (!s.modelFileExists) route.step = "model", route.message = modelMissingMessage;
        return route;
    }
    // Anything the user set up earlier means this user had a session that has since gone. Only
    // the user's own choices count here: on this desktop the microphone is always available and
    // accessibility is often on already (the desktop or another program enables it), so
    // permissions say nothing about an earlier setup.
    const bool earlierSetup = s.hotkeyStored || s.presetSelected;
    if (earlierSetup) return {.runSetup = false, .step = "oauth", .message = sessionExpiredMessage};
    return {.runSetup = false, .step = "welcome", .message = std::nullopt};
}

}  // namespace zd
