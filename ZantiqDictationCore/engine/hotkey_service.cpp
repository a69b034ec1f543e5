#include "engine/hotkey_service.h"

#include <cctype>
#include <string_view>

#include "platform/key_map.h"
#include "runtime/notification_center.h"

namespace zd {

std::shared_ptr<HotkeyService> HotkeyService::shared() {
    static auto* instance = new std::shared_ptr<HotkeyService>(std::make_shared<HotkeyService>(UserDefaults::standard()));
    return *instance;
}

HotkeyService::HotkeyService(std::shared_ptr<UserDefaults> userDefaults)
    : userDefaults_(std::move(userDefaults)), queue_(DispatchQueue::serial("com.zantiqdictation.hotkeyservice")) {}

std::optional<HotkeyPreset> HotkeyService::readStoredPreset() const {
    auto data = userDefaults_->data(storageKey);
    if (!data) return std::nullopt;
    auto decoded = JSONCoding::decode<HotkeyPreset>(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!decoded) return std::nullopt;
    return *decoded;
}

std::optional<HotkeyPreset> HotkeyService::getRecordingHotkeyPreset() {
    return queue_->sync([this] { return readStoredPreset(); });
}

void HotkeyService::setRecordingHotkeyPreset(const HotkeyPreset& preset) {
    queue_->async([this, preset] { storeRecordingHotkeyPreset(preset); });
}

void HotkeyService::clearRecordingHotkeyPreset() {
    queue_->async([this] { storeRecordingHotkeyPreset(std::nullopt); });
}

void HotkeyService::storeRecordingHotkeyPreset(const std::optional<HotkeyPreset>& preset) {
    const std::optional<HotkeyPreset> old = readStoredPreset();
    if (preset) {
        const std::string text = preset->toJSON().dump();
        userDefaults_->set(storageKey, UserDefaults::Value(UserDefaults::Data(text.begin(), text.end())));
    } else {
        userDefaults_->removeObject(storageKey);
    }
    userDefaults_->synchronize();
    DispatchQueue::main()->async([old, preset] {
        NotificationCenter::defaultCenter().post(recordingHotkeyDidChange, {},
                                                 UserInfo{{oldPresetKey, old}, {newPresetKey, preset}});
    });
}

std::string HotkeyService::getHotkeyRepresentation(const HotkeyPreset& preset) {
    std::string parts[5];
    int count = 0;
    const uint64_t m = preset.modifiers();
    if (m & KeyMap::controlFlag) parts[count++] = "\u2303";
    if (m & KeyMap::shiftFlag) parts[count++] = "\u21E7";
    if (m & KeyMap::optionFlag) parts[count++] = "\u2325";
    if (m & KeyMap::commandFlag) parts[count++] = "\u2318";
    std::string key;
    switch (preset.keyCode()) {
        case 36: key = "\u21A9"; break;
        case 48: key = "\u21E5"; break;
        case 49: key = "Space"; break;
        case 51: key = "\u232B"; break;
        case 53: key = "\u238B"; break;
        case 63: key = "fn"; break;
        case 115: key = "\u2196"; break;
        case 116: key = "\u21DE"; break;
        case 117: key = "\u2326"; break;
        case 119: key = "\u2198"; break;
        case 121: key = "\u21DF"; break;
        case 123: key = "\u2190"; break;
        case 124: key = "\u2192"; break;
        case 125: key = "\u2193"; break;
        case 126: key = "\u2191"; break;
        default: {
            // The character the key types, upper-cased; "?" for keys that type none.
            const auto keysym = KeyMap::keysymForKeyCode(preset.keyCode());
            if (keysym && *keysym > 0x20 && *keysym < 0x7F)
                key = std::string(1, static_cast<char>(std::toupper(static_cast<int>(*keysym))));
            else
                key = "?";
        }
    }
    parts[count++] = key;
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += " + ";
        text += parts[i];
    }
    return text;
}

int HotkeyService::getCurrentFnKeyUsageSetting() const { return 0; }

}  // namespace zd
