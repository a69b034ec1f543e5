/*
 * Stores the recording hotkey preset as JSON bytes in the settings under storageKey, reads it
 * back, and announces each set or clear on the main loop. One mutex serialises every public
 * access, so the stored value and the announced old value agree. It also spells a preset out as
 * key names.
 */
#include "engine/hotkey_service.h"

#include <cctype>
#include <string_view>

#include "platform/key_map.h"
#include "runtime/task_queue.h"

namespace zd {

HotkeyService::HotkeyService(std::shared_ptr<Settings> settings, std::shared_ptr<EventBus> bus)
    : settings_(std::move(settings)), bus_(std::move(bus)) {}

// Missing data and data that does not decode both read as no preset, so an unreadable entry
// behaves like an empty one.
std::optional<HotkeyPreset> HotkeyService::readStoredPreset() const {
    auto data = settings_->data(storageKey);
    if (!data) return std::nullopt;
    auto decoded = JSONCoding::decode<HotkeyPreset>(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!decoded) return std::nullopt;
    return *decoded;
}

std::optional<HotkeyPreset> HotkeyService::getRecordingHotkeyPreset() {
    std::scoped_lock lock(mutex_);
    return readStoredPreset();
}

void HotkeyService::setRecordingHotkeyPreset(const HotkeyPreset& preset) {
    std::scoped_lock lock(mutex_);
    storeRecordingHotkeyPreset(preset);
}

void HotkeyService::clearRecordingHotkeyPreset() {
    std::scoped_lock lock(mutex_);
    storeRecordingHotkeyPreset(std::nullopt);
}

void HotkeyService::storeRecordingHotkeyPreset(const std::optional<HotkeyPreset>& preset) {
    // The old value is read before the write so that the announcement carries both presets. A set
    // is announced even when the preset did not change.
    const std::optional<HotkeyPreset> old = readStoredPreset();
    if (preset) {
        const std::string text = preset->toJSON().dump();
        settings_->set(storageKey, Settings::Value(Settings::Data(text.begin(), text.end())));
    } else {
        settings_->remove(storageKey);
    }
    settings_->sync();
    // The bus is captured by shared pointer, so it stays alive until the posted task runs after
    // this call has returned.
    TaskQueue::mainLoop()->post([bus = bus_, old, preset] {
        bus->post(recordingHotkeyDidChange, Change{old, preset});
    });
}

std::string HotkeyService::getHotkeyRepresentation(const HotkeyPreset& preset) {
    std::string text;
    const auto append = [&text](const std::string& part) {
        if (!text.empty()) text += " + ";
        text += part;
    };
    // Modifiers appear in this fixed order whatever order they were pressed in, and flags other
    // than these four are ignored.
    for (const uint64_t flag : {KeyMap::controlFlag, KeyMap::shiftFlag, KeyMap::optionFlag, KeyMap::commandFlag})
        if (preset.modifiers() & flag) append(KeyMap::modifierName(flag));
    if (auto name = KeyMap::keyName(preset.keyCode())) {
        append(*name);
    } else {
        // The character the key types, upper-cased; "?" for keys that type none.
        const auto keysym = KeyMap::keysymForKeyCode(preset.keyCode());
        // Only printable ASCII other than space (0x21–0x7E) is shown: keysym 'q' appears as "Q",
        // and a space key without a key name gives "?".
        if (keysym && *keysym > 0x20 && *keysym < 0x7F)
            append(std::string(1, static_cast<char>(std::toupper(static_cast<int>(*keysym)))));
        else
            append("?");
    }
    return text;
}

int HotkeyService::getCurrentFnKeyUsageSetting() const { return 0; }

}  // namespace zd
