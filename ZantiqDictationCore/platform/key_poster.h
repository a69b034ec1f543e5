#pragma once

#include <cstdint>
#include <memory>

namespace zd {

// Posts synthetic key events to the session, as if typed on the keyboard. Key codes and modifier
// flags are the stored vocabulary (KeyMap); Option is Alt and Command is Super. A caller that
// wants the platform's paste or copy chord passes the Control flag itself.
class KeyPoster {
public:
    virtual ~KeyPoster() = default;

    // One press or release of the key with the given code. False when the key has no key on the
    // keyboard map or the display cannot be reached.
    virtual bool postKeyEvent(uint16_t keyCode, bool keyDown) = 0;
    // Presses the modifiers of `flags`, presses and releases the key, releases the modifiers, and
    // waits until the display has processed them.
    virtual bool postKeyStroke(uint16_t keyCode, uint64_t flags) = 0;
    // Whether another client (a desktop menu) holds the keyboard right now, so that posted keys
    // would reach it instead of the focused application. False when it cannot be told.
    virtual bool keyboardHeldElsewhere() { return false; }
    // Whether posted keys can reach the window that has the keyboard now. False where they cannot:
    // X11 keys in a Wayland session while a native Wayland window has the keyboard.
    virtual bool reachesFocusedWindow() { return true; }

    // XTEST on the session's display, created on first use.
    static std::shared_ptr<KeyPoster> shared();
};

}  // namespace zd
