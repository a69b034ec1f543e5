#pragma once

#include <cstdint>
#include <optional>

namespace zd {

// The places of the stored key codes on a keyboard. The stored vocabulary names keys by where
// they sit on a US keyboard, so the standard US layout of the evdev rules tells each one's key,
// whatever layout the user types with: Alt plus the space bar stays the same two keys under a
// layout whose space bar types another symbol. Any thread.
class UsKeyboard {
public:
    // The XKB key code (the evdev code + 8, as sway's `bindcode` and keymaps count) of the key
    // whose first level types the stored code's symbol on a US keyboard; none for a code the
    // vocabulary or that layout lacks.
    static std::optional<uint32_t> xkbKeycode(uint16_t storedCode);
};

}  // namespace zd
