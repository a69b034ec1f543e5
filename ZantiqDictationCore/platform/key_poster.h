#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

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
    // Whether keys can be posted right now without asking the user or waiting on the desktop.
    // False while a permission the desktop grants per session (remote control through its portal)
    // is not held yet.
    virtual bool ready() { return true; }
    // Gets that permission, asking the user where the desktop does; blocks until it is granted,
    // refused or the wait runs out, so call it off the main thread. The error says, for the user,
    // why keys cannot be posted.
    virtual std::expected<void, std::string> prepare() { return {}; }
    // The modifier flags of the modifier keys held down on the keyboard now (the user has not let
    // go of a hotkey's Alt yet): keys posted meanwhile reach the application with them added.
    // 0 when none are, or where it cannot be told.
    virtual uint64_t heldModifiers() { return 0; }
    // Keys sent on the user's behalf wait for held modifiers to be let go: looked at this often,
    // for this long at most.
    static constexpr std::chrono::milliseconds heldModifiersWaitInterval{50};
    static constexpr std::chrono::milliseconds heldModifiersWaitLimit{5000};
    // Whether the keyboard's layout has a key that types the key code (a Cyrillic layout on its own
    // has no V). True where it cannot be told.
    virtual bool canPost(uint16_t keyCode) {
        (void)keyCode;
        return true;
    }
};

}  // namespace zd
