#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/hotkey_preset.h"
#include "platform/settings.h"
#include "runtime/event_bus.h"

namespace zd {

// Keeps the user's recording hotkey under "recordingHotkeyPreset", announces every set and clear
// with "recordingHotkeyDidChange" on the main queue, and names a preset for display.
class HotkeyService {
public:
    // What a change carries: both presets, each empty when there was or is none.
    struct Change {
        std::optional<HotkeyPreset> oldPreset;
        std::optional<HotkeyPreset> newPreset;
    };
    static constexpr Event<Change> recordingHotkeyDidChange{"recordingHotkeyDidChange"};
    static constexpr const char* storageKey = "recordingHotkeyPreset";

    // Announces on `bus`.
    HotkeyService(std::shared_ptr<Settings> settings, std::shared_ptr<EventBus> bus);

    // The bus its changes are announced on.
    EventBus& bus() const { return *bus_; }

    // Any thread: one access at a time, each change stored before the call returns.
    std::optional<HotkeyPreset> getRecordingHotkeyPreset();
    void setRecordingHotkeyPreset(const HotkeyPreset& preset);
    void clearRecordingHotkeyPreset();
    // The PC names of the modifiers (Ctrl, Shift, Alt, Super, in that order) and of the key,
    // joined with " + ": "Alt + Space"; the fn preset is "Right Ctrl".
    static std::string getHotkeyRepresentation(const HotkeyPreset& preset);
    // 0 ("Do Nothing"): Linux gives the Fn key no system action of its own.
    int getCurrentFnKeyUsageSetting() const;

private:
    // With mutex_ held.
    std::optional<HotkeyPreset> readStoredPreset() const;
    void storeRecordingHotkeyPreset(const std::optional<HotkeyPreset>& preset);

    std::shared_ptr<Settings> settings_;
    std::shared_ptr<EventBus> bus_;
    std::mutex mutex_;
};

}  // namespace zd
