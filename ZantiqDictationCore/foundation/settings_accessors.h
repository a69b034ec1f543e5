#pragma once

#include <optional>
#include <vector>

#include "foundation/hotkey_preset.h"
#include "foundation/model_preset.h"
#include "foundation/preferences_tab.h"
#include "platform/settings.h"

// Typed accessors of the settings, each working on the store it is given (so a service handed its
// own store reads and writes that one). None of them fails: unreadable data reads as the
// setting's default, and a value that cannot be encoded removes the key.
namespace zd {

// The settings keys of the application.
struct SettingsKeys {
    static constexpr const char* modelPresets = "modelPresets";
    static constexpr const char* selectedModelPresetId = "selectedModelPresetId";
    static constexpr const char* recordingHotkeyPreset = "recordingHotkeyPreset";
    static constexpr const char* muteOutputDuringRecording = "muteOutputDuringRecording";
    static constexpr const char* boostMicDuringRecording = "boostMicDuringRecording";
    static constexpr const char* useDefaultMic = "useDefaultMic";
    static constexpr const char* selectedMicrophoneID = "selectedMicrophoneID";
    static constexpr const char* lastSelectedPreferencesTab = "lastSelectedPreferencesTab";
    static constexpr const char* launchAtLogin = "launchAtLogin";
    static constexpr const char* hasCompletedFirstRun = "hasCompletedFirstRun";
    static constexpr const char* lastSelectedHelpPage = "lastSelectedHelpPage";
};

// The JSON array of presets stored as data; empty when absent or unreadable (the data stays).
std::vector<ModelPreset> modelPresets(const Settings& defaults);
void setModelPresets(Settings& defaults, const std::vector<ModelPreset>& presets);

// The JSON of one preset stored as data; none when absent or unreadable. Setting none removes it.
std::optional<HotkeyPreset> recordingHotkeyPreset(const Settings& defaults);
void setRecordingHotkeyPreset(Settings& defaults, const std::optional<HotkeyPreset>& preset);

// True when the key holds nothing, else the store's Boolean reading of it.
bool muteOutputDuringRecording(const Settings& defaults);
bool boostMicDuringRecording(const Settings& defaults);
bool launchAtLogin(const Settings& defaults);
void setLaunchAtLogin(Settings& defaults, bool value);

// False when absent.
bool hasCompletedFirstRun(const Settings& defaults);
void setHasCompletedFirstRun(Settings& defaults, bool value);

// The tab named by the stored integer; none when absent or out of range.
std::optional<PreferencesTab> lastSelectedPreferencesTab(const Settings& defaults);

}  // namespace zd
