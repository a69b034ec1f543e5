/*
 * Implements the typed settings accessors. Lists and presets are stored as JSON bytes through two
 * template helpers. Booleans that should start on go through a helper that treats an absent key as
 * true.
 */
#include "foundation/settings_accessors.h"

#include "foundation/json_coding.h"

namespace zd {

namespace {

// Absent data and data that does not decode both give none. The stored bytes are left in place, so
// a later read sees the same bytes again.
template <class T>
std::optional<T> decodeStored(const Settings& defaults, const char* key) {
    auto data = defaults.data(key);
    if (!data) return std::nullopt;
    // The stored bytes are viewed as JSON text without copying.
    auto decoded = JSONCoding::decode<T>(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

template <class T>
void encodeStored(Settings& defaults, const char* key, const T& value) {
    auto text = JSONCoding::encode(value);
    if (!text) {
        // Removing the key rather than keeping the old data means a failed encode never leaves a
        // stale value behind.
        defaults.remove(key);
        return;
    }
    defaults.set(key, Settings::Data(text->begin(), text->end()));
}

bool boolDefaultingToTrue(const Settings& defaults, const char* key) {
    // Only presence decides the default; a stored false still reads as false.
    if (!defaults.contains(key)) return true;
    return defaults.boolean(key);
}

}  // namespace

std::vector<ModelPreset> modelPresets(const Settings& defaults) {
    // An empty stored list and an unreadable one both come back as an empty vector.
    return decodeStored<std::vector<ModelPreset>>(defaults, SettingsKeys::modelPresets).value_or(std::vector<ModelPreset>{});
}

void setModelPresets(Settings& defaults, const std::vector<ModelPreset>& presets) {
    encodeStored(defaults, SettingsKeys::modelPresets, presets);
}

std::optional<HotkeyPreset> recordingHotkeyPreset(const Settings& defaults) {
    return decodeStored<HotkeyPreset>(defaults, SettingsKeys::recordingHotkeyPreset);
}

void setRecordingHotkeyPreset(Settings& defaults, const std::optional<HotkeyPreset>& preset) {
    if (!preset) {
        defaults.remove(SettingsKeys::recordingHotkeyPreset);
        return;
    }
    encodeStored(defaults, SettingsKeys::recordingHotkeyPreset, *preset);
}

bool muteOutputDuringRecording(const Settings& defaults) {
    return boolDefaultingToTrue(defaults, SettingsKeys::muteOutputDuringRecording);
}

bool boostMicDuringRecording(const Settings& defaults) {
    return boolDefaultingToTrue(defaults, SettingsKeys::boostMicDuringRecording);
}

bool launchAtLogin(const Settings& defaults) { return boolDefaultingToTrue(defaults, SettingsKeys::launchAtLogin); }

void setLaunchAtLogin(Settings& defaults, bool value) { defaults.set(SettingsKeys::launchAtLogin, value); }

bool hasCompletedFirstRun(const Settings& defaults) { return defaults.boolean(SettingsKeys::hasCompletedFirstRun); }

void setHasCompletedFirstRun(Settings& defaults, bool value) { defaults.set(SettingsKeys::hasCompletedFirstRun, value); }

std::optional<PreferencesTab> lastSelectedPreferencesTab(const Settings& defaults) {
    // Without the presence check, an absent key would be read through integer() instead of giving
    // none.
    if (!defaults.contains(SettingsKeys::lastSelectedPreferencesTab)) return std::nullopt;
    return PreferencesTab::fromRawValue(defaults.integer(SettingsKeys::lastSelectedPreferencesTab));
}

}  // namespace zd
