/*
 * Finds the XKB key code of a stored key code by its place on a US keyboard: the stored code is
 * turned into a keysym, then one US keymap, compiled on first use, is searched for the key whose
 * first level types that keysym.
 */
#include "platform/linux/wayland/us_keyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "platform/key_map.h"

namespace zd {
namespace {

// The US keymap, compiled once for the process (its rules come with xkeyboard-config).
class UsKeymap {
public:
    UsKeymap() {
        // Without environment names the XKB_DEFAULT_* variables cannot change the layout; a failed
        // context or keymap leaves every search answering none.
        context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (!context_) return;
        const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
        keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~UsKeymap() {
        if (keymap_) xkb_keymap_unref(keymap_);
        if (context_) xkb_context_unref(context_);
    }
    UsKeymap(const UsKeymap&) = delete;
    UsKeymap& operator=(const UsKeymap&) = delete;

    std::optional<uint32_t> keycodeTyping(uint32_t keysym) const {
        if (!keymap_) return std::nullopt;
        const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_), max = xkb_keymap_max_keycode(keymap_);
        // Only layout 0, level 0 of each key is checked, from the lowest code up; a keysym found
        // on two keys gives the lower code.
        for (xkb_keycode_t code = min; code <= max; ++code) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == keysym) return code;
            }
        }
        return std::nullopt;
    }

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

}  // namespace

std::optional<uint32_t> UsKeyboard::xkbKeycode(uint16_t storedCode) {
    const auto keysym = KeyMap::keysymForKeyCode(storedCode);
    if (!keysym) return std::nullopt;
    // A function-local static: compiled once on the first call, with initialization that C++ makes
    // thread-safe.
    static const UsKeymap keymap;
    return keymap.keycodeTyping(*keysym);
}

}  // namespace zd
