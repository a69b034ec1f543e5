#include "shell/startup_route.h"

#include <algorithm>
#include <utility>

namespace zd {

namespace {

StartupRoute decideRoute(const StartupState& s) {
    if (s.fullyAuthenticated) {
        StartupRoute route{.runSetup = true};
        if (!s.accessibility) route.step = "accessibility";
        else if (!s.microphone) route.step = "microphone";
        else if (!s.hotkeyStored) route.step = "hotkey";
        else if (!s.presetSelected) route.step = "model", route.message = StartupRoute::languageMissingMessage;
        else if (!s.modelFileExists) route.step = "model", route.message = StartupRoute::modelMissingMessage;
        return route;
    }
    // Anything the user set up earlier means this user had a session that has since gone. Only
    // the user's own choices count here: on this desktop the microphone is always available and
    // accessibility is often on already (the desktop or another program enables it), so
    // permissions say nothing about an earlier setup.
    const bool earlierSetup = s.hotkeyStored || s.presetSelected;
    // Without the keyring nothing is known about the session: the user is told what to fix.
    if (s.keyringProblem) return {.runSetup = false, .step = earlierSetup ? "oauth" : "welcome", .message = s.keyringProblem};
    // A user who logged out is asked to sign in, not told that a session expired.
    if (earlierSetup && s.signedOutByUser) return {.runSetup = false, .step = "oauth", .message = std::nullopt};
    if (earlierSetup) return {.runSetup = false, .step = "oauth", .message = StartupRoute::sessionExpiredMessage};
    return {.runSetup = false, .step = "welcome", .message = std::nullopt};
}

}  // namespace

StartupRoute StartupRoute::decide(const StartupState& s) {
    StartupRoute route = decideRoute(s);
    if (s.keyringProblem && route.step != "oauth") route.notices.push_back({keyringNoticeTitle, *s.keyringProblem});
    if (s.settingsResetNotice) {
        if (route.step)
            route.message = route.message ? *route.message + "\n\n" + *s.settingsResetNotice : *s.settingsResetNotice;
        // Only the language step shows a message as it is given.
        if (route.step != "model") route.notices.push_back({settingsResetNoticeTitle, *s.settingsResetNotice});
    }
    return route;
}

std::string StartupRoute::settingsResetMessage(const std::vector<std::string>& keys, const std::filesystem::path& keptAs) {
    // The settings a user would recognise, in the order the setup asks for them.
    static const std::pair<const char*, std::vector<std::string>> named[] = {
        {"recording hotkey", {"recordingHotkeyPreset"}},
        {"languages", {"modelPresets", "selectedModelPresetId"}},
        {"microphone", {"useDefaultMic", "selectedMicrophoneID"}},
        {"sound during recordings", {"muteOutputDuringRecording", "boostMicDuringRecording"}},
        {"launch at login", {"launchAtLogin"}},
    };
    std::string list;
    for (const auto& [name, settingKeys] : named) {
        const bool held = std::ranges::any_of(settingKeys, [&](const std::string& key) {
            return std::ranges::find(keys, key) != keys.end();
        });
        if (held) list += (list.empty() ? "" : ", ") + std::string(name);
    }
    std::string message = list.empty() ? "Your settings could not be read and were reset to their defaults."
                                       : "Your settings could not be read and were reset: " + list + ".";
    message += keptAs.empty() ? " The damaged settings file could not be kept."
                              : " The damaged file was kept as " + keptAs.string() + ".";
    return message + " Please set them again.";
}

}  // namespace zd
