#pragma once

#include <cstdint>

#include "foundation/json_coding.h"

namespace zd {

// The recording hotkey: a virtual key code and the modifier flag mask held with it.
// The fn key is key code 63 without modifiers; Option-Space is key code 49 with 0x80000.
class HotkeyPreset {
public:
    HotkeyPreset(std::uint16_t keyCode, std::uint64_t modifiers) : keyCode_(keyCode), modifiers_(modifiers) {}

    std::uint16_t keyCode() const { return keyCode_; }
    std::uint64_t modifiers() const { return modifiers_; }

    bool operator==(const HotkeyPreset&) const = default;

    static HotkeyPreset fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::uint16_t keyCode_;
    std::uint64_t modifiers_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::HotkeyPreset)
