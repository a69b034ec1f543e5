#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zd {

// The stored key vocabulary: virtual key codes and event-flag bits as presets keep them (fn 63,
// Space 49, Escape 53, Return 36, V 9, C 8), translated to and from the display's key symbols
// and named after the keys of a PC keyboard. Option is Alt, Control is Ctrl and Command is Super.
// Key 63 ("fn") is the right Ctrl key tapped on its own, or the keyboard's Fn key where the
// keyboard reports one.
struct KeyMap {
    static constexpr uint64_t shiftFlag = 0x20000;
    static constexpr uint64_t controlFlag = 0x40000;
    static constexpr uint64_t optionFlag = 0x80000;
    static constexpr uint64_t commandFlag = 0x100000;
    static constexpr uint64_t fnFlag = 0x800000;
    // The four flags a hotkey is matched with; caps lock, fn and the other bits take no part.
    static constexpr uint64_t hotkeyModifierMask = shiftFlag | controlFlag | optionFlag | commandFlag;

    static constexpr uint16_t keyCodeFn = 63;
    static constexpr uint16_t keyCodeSpace = 49;
    static constexpr uint16_t keyCodeEscape = 53;
    static constexpr uint16_t keyCodeReturn = 36;
    static constexpr uint16_t keyCodeV = 9;
    static constexpr uint16_t keyCodeC = 8;
    static constexpr uint16_t keyCodeControlRight = 62;

    // The key code of a key symbol (an X keysym value); none for symbols without a stored code.
    static std::optional<uint16_t> keyCodeForKeysym(uint32_t keysym);
    // The key symbol that types the key code (the unshifted symbol); none for unknown codes.
    static std::optional<uint32_t> keysymForKeyCode(uint16_t keyCode);
    // The flag bit that a modifier key holds while it is down (0 for a key that is no modifier).
    static uint64_t modifierFlagForKeyCode(uint16_t keyCode);

    // The name printed on the PC key ("Space", "Right Ctrl", "Enter"); none for keys that are
    // named by the character they type.
    static std::optional<std::string> keyName(uint16_t keyCode);
    // The PC name of one modifier flag ("Ctrl", "Shift", "Alt", "Super"); empty for other bits.
    static std::string modifierName(uint64_t flag);
    // The names of every modifier of the flags, in display order ("Ctrl+Alt"); empty for none.
    static std::string modifierNames(uint64_t flags);
};

}  // namespace zd
