/*
 * Reads the display's XKB keymap once into a list of keys, each with its code, position name, the
 * symbols of the group in use and its modifier-map bits, and answers every later question by
 * walking that list. Most queries go through storedCode, which maps a key to the stored code of
 * its first-level symbol, with the space bar and Left Alt as the special cases. keycodesFor and
 * modifierBits build on storedCode, and hotkeyProblem combines them to turn a missing key or
 * modifier into a sentence for the user.
 */
#include "platform/linux/x11/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cctype>
#include <cstring>

#include "platform/key_map.h"

namespace zd {
namespace {

// The name of a key for the user: "Space", "Right Ctrl", or the letter it types upper-cased.
std::string keyLabel(uint16_t keyCode) {
    // A key the vocabulary names comes first. Otherwise a printable ASCII symbol (0x21 to 0x7E,
    // space excluded) is shown upper-cased, so keysym 0x61 gives "A"; anything else falls back to
    // a generic phrase.
    if (auto name = KeyMap::keyName(keyCode)) return *name;
    const auto keysym = KeyMap::keysymForKeyCode(keyCode);
    if (keysym && *keysym > 0x20 && *keysym < 0x7F) return std::string(1, static_cast<char>(std::toupper(int(*keysym))));
    return "the hotkey's";
}

}  // namespace

KeyboardLayout::KeyboardLayout(std::vector<Key> keys, unsigned group) : keys_(std::move(keys)), group_(group) {}

unsigned KeyboardLayout::groupInUse(_XDisplay* display) {
    XkbStateRec state{};
    // Without a display, or when XkbGetState fails, group 0 (the first layout) is assumed.
    if (!display || XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
}

KeyboardLayout KeyboardLayout::fromDisplay(_XDisplay* display) {
    std::vector<Key> keys;
    if (!display) return KeyboardLayout();
    // The key types are fetched as well, because XkbKeyGroupWidth below needs them; the key names
    // are asked for separately.
    XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask | XkbKeyTypesMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb) return KeyboardLayout();
    const unsigned group = groupInUse(display);
    // Names are optional. Without them every Key keeps an empty name, so the "SPCE" and "LALT"
    // rules in storedCode never match.
    const bool named = XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        Key key;
        key.keycode = static_cast<uint32_t>(kc);
        // XKB key names are fixed four-byte fields that need not end in a NUL, hence the strnlen
        // bounded by XkbKeyNameLength.
        if (named) key.name.assign(xkb->names->keys[kc].name, strnlen(xkb->names->keys[kc].name, XkbKeyNameLength));
        if (const unsigned groups = XkbKeyNumGroups(xkb, kc); groups > 0) {
            // A key with fewer groups than the one in use (Insert, the modifiers) brings the group
            // into its range as the key says: wrapped (the default), clamped or redirected.
            unsigned keyGroup = group;
            // Example: with group 2 in use, a key with one group wraps to 2 % 1 = 0 and clamps to
            // 0. A redirecting key goes to its own group number, or to 0 when that number is also
            // out of range.
            if (keyGroup >= groups) {
                const unsigned char info = XkbKeyGroupInfo(xkb, kc);
                switch (XkbOutOfRangeGroupAction(info)) {
                    case XkbClampIntoRange: keyGroup = groups - 1; break;
                    case XkbRedirectIntoRange:
                        keyGroup = XkbOutOfRangeGroupNumber(info);
                        if (keyGroup >= groups) keyGroup = 0;
                        break;
                    default: keyGroup %= groups; break;
                }
            }
            // Each shift level of the chosen group becomes one entry; entry 0 is the unshifted
            // symbol that storedCode goes by.
            const int width = XkbKeyGroupWidth(xkb, kc, keyGroup);
            for (int level = 0; level < width; ++level)
                key.levels.push_back(static_cast<uint32_t>(XkbKeySymEntry(xkb, kc, level, keyGroup)));
        }
        // Without a modifier map, every key counts as setting no modifier bits.
        key.modifiers = xkb->map && xkb->map->modmap ? xkb->map->modmap[kc] : 0;
        // Keys with neither symbols nor modifier bits are not kept, so find() returns null for
        // them.
        if (!key.levels.empty() || key.modifiers) keys.push_back(std::move(key));
    }
    // Everything kept has already been copied into `keys`, so the XKB description can be freed
    // whole.
    XkbFreeKeyboard(xkb, 0, True);
    return KeyboardLayout(std::move(keys), group);
}

// This is a linear search, and the first key with that code wins.
const KeyboardLayout::Key* KeyboardLayout::find(uint32_t keycode) const {
    for (const auto& key : keys_)
        if (key.keycode == keycode) return &key;
    return nullptr;
}

bool KeyboardLayout::hasName(const char* name) const {
    for (const auto& key : keys_)
        if (key.name == name) return true;
    return false;
}

std::optional<uint16_t> KeyboardLayout::storedCode(uint32_t keycode) const {
    const Key* key = find(keycode);
    if (!key) return std::nullopt;
    // The space bar is recognised by its position, whatever symbol the layout puts on it.
    if (key->name == "SPCE") return KeyMap::keyCodeSpace;
    // A key with no first-level symbol stands for no stored code.
    if (key->levels.empty() || key->levels[0] == NoSymbol) return std::nullopt;
    // Left Alt made the layout's AltGr (Sinhala's US variant) is still the hotkeys' Alt; AltGr on any
    // other key has no stored code.
    if (key->name == "LALT" && (key->levels[0] == XK_ISO_Level3_Shift || key->levels[0] == XK_Mode_switch))
        return KeyMap::keyCodeForKeysym(XK_Alt_L);
    // Any other key is the stored code of its first-level symbol, which may itself be none.
    const auto code = KeyMap::keyCodeForKeysym(key->levels[0]);
    // Another key that types a space is not the space bar (a display without key names has none).
    if (code == KeyMap::keyCodeSpace && hasName("SPCE")) return std::nullopt;
    return code;
}

uint32_t KeyboardLayout::translatorKeysym(uint32_t keycode) const {
    // Example: a Left Alt that the layout makes its AltGr resolves to Alt_L's stored code, so the
    // translator is given Alt_L rather than the level-3 shift symbol.
    if (const auto code = storedCode(keycode))
        if (const auto keysym = KeyMap::keysymForKeyCode(*code)) return *keysym;
    const Key* key = find(keycode);
    return key && !key->levels.empty() ? key->levels[0] : 0;
}

// Each key goes through storedCode, so the space-bar and Left Alt rules apply here too.
std::vector<uint32_t> KeyboardLayout::keycodesFor(uint16_t code) const {
    std::vector<uint32_t> found;
    for (const auto& key : keys_)
        if (storedCode(key.keycode) == code) found.push_back(key.keycode);
    return found;
}

// Unlike keycodesFor, this compares first-level symbols directly, without storedCode's special
// cases; the first matching key in map order is returned.
std::optional<uint32_t> KeyboardLayout::keycodeTyping(uint16_t code) const {
    const auto keysym = KeyMap::keysymForKeyCode(code);
    if (!keysym) return std::nullopt;
    for (const auto& key : keys_)
        if (!key.levels.empty() && key.levels[0] != NoSymbol && KeyMap::keyCodeForKeysym(key.levels[0]) == code)
            return key.keycode;
    return std::nullopt;
}

// Example: for the Alt flag, the modifier-map bits of Left Alt (through its rule) and of any key
// whose first level is an Alt symbol are ORed together.
unsigned KeyboardLayout::modifierBits(uint64_t flag) const {
    unsigned bits = 0;
    for (const auto& key : keys_) {
        const auto code = storedCode(key.keycode);
        if (code && KeyMap::modifierFlagForKeyCode(*code) == flag) bits |= key.modifiers;
    }
    return bits;
}

unsigned KeyboardLayout::modifierBitsOfSymbol(uint32_t keysym) const {
    unsigned bits = 0;
    for (const auto& key : keys_)
        if (!key.levels.empty() && key.levels[0] == keysym) bits |= key.modifiers;
    return bits;
}

std::optional<std::string> KeyboardLayout::hotkeyProblem(uint16_t keyCode, uint64_t modifiers) const {
    // A layout that could not be read cannot be judged, so no problem is reported.
    if (empty()) return std::nullopt;
    if (keyCode == KeyMap::keyCodeFn) {
        // Tapped on its own, the right Ctrl key; a keyboard's own Fn key is not seen by the display.
        if (!keycodesFor(KeyMap::keyCodeControlRight).empty()) return std::nullopt;
        return hasName("RCTL") ? std::string("the keyboard layout in use gives the Right Ctrl key another job")
                               : std::string("the keyboard layout in use has no Right Ctrl key");
    }
    // A key that is itself a modifier is not looked for here; any other key must stand on at least
    // one key of the layout.
    if (KeyMap::modifierFlagForKeyCode(keyCode) == 0 && keycodesFor(keyCode).empty())
        return "the keyboard layout in use has no " + keyLabel(keyCode) + " key";
    // Only the first flag that is requested and missing is reported, in this order. A flag is
    // missing when no key standing for it sets any X modifier bit.
    for (const uint64_t flag : {KeyMap::controlFlag, KeyMap::shiftFlag, KeyMap::optionFlag, KeyMap::commandFlag}) {
        if (!(modifiers & flag) || modifierBits(flag) != 0) continue;
        return "the keyboard layout in use has no " + KeyMap::modifierName(flag) + " key";
    }
    return std::nullopt;
}

}  // namespace zd
