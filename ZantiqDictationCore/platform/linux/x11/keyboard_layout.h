#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace zd {

// The keys of the keyboard's layout as the display maps them in the group in use (the layout a
// desktop's layout switch or a group key chose among several), and what the stored key vocabulary
// (KeyMap) comes to on them. A hotkey is the same physical keys under every layout: the space bar
// is Space whatever it types (a Tibetan or Khmer layout puts another character on it), and every
// other key stands for the stored code of the symbol on its first level in that group, so a group
// that gives the right Ctrl key another job (Hanja, a Level 5 shift, a slash) has no Right Ctrl.
// Alt is Left Alt (also where the layout makes it its AltGr) or a key whose first level is Alt;
// AltGr elsewhere is never Alt: it types the layout's third level (French BEPO's underscore is
// AltGr and the space bar). Posted keys need their symbol on a key's first level: a V found only on
// a Shift or AltGr level, or only in another group, would go out as another symbol.
//
// A value: read from the display with fromDisplay() (or filled by a test from a compiled keymap),
// then asked from any thread.
class KeyboardLayout {
public:
    struct Key {
        uint32_t keycode = 0;          // the display's key code
        std::string name;              // the key's place on the keyboard ("SPCE", "RCTL"); may be empty
        std::vector<uint32_t> levels;  // the key symbols of the group in use, by shift level
        unsigned modifiers = 0;        // the X modifier bits it sets (Shift 0x1 ... Mod5 0x80)
    };

    KeyboardLayout() = default;
    // `group`: the group the keys' levels were read from (0 is the first layout).
    explicit KeyboardLayout(std::vector<Key> keys, unsigned group = 0);

    // The display's layout now: its key names, the symbols of the group in use and the modifier
    // map. Empty when the display has no keyboard extension to ask. Blocks on the display; not on
    // the main thread.
    static KeyboardLayout fromDisplay(_XDisplay* display);
    // The group of the core keyboard that is in use now; 0 without a keyboard extension.
    static unsigned groupInUse(_XDisplay* display);

    bool empty() const { return keys_.empty(); }
    const std::vector<Key>& keys() const { return keys_; }
    unsigned group() const { return group_; }

    // The stored key code a key of the display stands for; none for a key the vocabulary lacks.
    std::optional<uint16_t> storedCode(uint32_t keycode) const;
    // The symbol the key translator is to know the key by: its stored code's own symbol, else the
    // symbol on its first level (0 for an unknown key).
    uint32_t translatorKeysym(uint32_t keycode) const;
    // Every key of the display that stands for the stored code.
    std::vector<uint32_t> keycodesFor(uint16_t storedCode) const;
    // The key whose first level types the stored code's symbol, the one to post for it; none where
    // that symbol is only on a shifted or AltGr level, or on no key.
    std::optional<uint32_t> keycodeTyping(uint16_t storedCode) const;
    // The X modifier bits the keys of a KeyMap modifier flag set (Alt: the Alt and AltGr keys).
    unsigned modifierBits(uint64_t flag) const;
    // The X modifier bits of the keys whose first level is the symbol (Num Lock's).
    unsigned modifierBitsOfSymbol(uint32_t keysym) const;
    // Why a hotkey (a stored key code with KeyMap modifier flags; key 63 is the Right Ctrl tap)
    // cannot work with this layout, in words for the user ("the keyboard layout in use has no
    // Right Ctrl key"); none where it can, and for an empty layout.
    std::optional<std::string> hotkeyProblem(uint16_t keyCode, uint64_t modifiers) const;

private:
    const Key* find(uint32_t keycode) const;
    bool hasName(const char* name) const;

    std::vector<Key> keys_;
    unsigned group_ = 0;
};

}  // namespace zd
