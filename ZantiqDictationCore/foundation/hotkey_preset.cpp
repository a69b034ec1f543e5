/*
 * Maps the hotkey to and from a JSON object with keyCode and modifiers.
 */
#include "foundation/hotkey_preset.h"

namespace zd {

HotkeyPreset HotkeyPreset::fromJSON(const Json& json) {
    // A key code above 65535 throws rather than wrapping.
    auto keyCode = JSONCoding::requireUInt16(json, "keyCode");
    auto modifiers = JSONCoding::requireUInt64(json, "modifiers");
    return HotkeyPreset(keyCode, modifiers);
}

Json HotkeyPreset::toJSON() const {
    Json json = Json::object();
    json["keyCode"] = keyCode_;
    json["modifiers"] = modifiers_;
    return json;
}

}  // namespace zd
