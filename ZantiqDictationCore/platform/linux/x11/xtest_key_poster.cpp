#include "platform/linux/x11/xtest_key_poster.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/key_map.h"
#include "platform/linux/x11/keyboard_layout.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/linux/x11/x11_record_key_event_source.h"

namespace zd {
namespace {

constexpr uint16_t kModifierKeys[] = {59 /* Control */, 56 /* Shift */, 58 /* Option */, 55 /* Command */};
constexpr uint64_t kModifierKeyFlags[] = {KeyMap::controlFlag, KeyMap::shiftFlag, KeyMap::optionFlag,
                                          KeyMap::commandFlag};

}  // namespace

XTestKeyPoster::~XTestKeyPoster() = default;

Display* XTestKeyPoster::display() {
    bool opened = false;
    display_ = connection_.get(&opened);
    if (display_ && opened) {
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            connection_.close();
            display_ = nullptr;
        }
    }
    return display_;
}

unsigned XTestKeyPoster::keycodeFor(uint16_t keyCode) {
    const auto keysym = KeyMap::keysymForKeyCode(keyCode);
    if (!keysym) return 0;
    // The layout now (it may have been switched since the last keys): a key is posted only where
    // its symbol is on a key's first level. XKeysymToKeycode would also find a V on a Shift or
    // AltGr level, and the key would go out as the symbol of its first level.
    const KeyboardLayout layout = KeyboardLayout::fromDisplay(display_);
    if (layout.empty()) return XKeysymToKeycode(display_, *keysym);
    if (const auto code = layout.keycodeTyping(keyCode)) return *code;
    // A modifier key held for a chord counts wherever it is (Alt_L on Left Alt's second level).
    return KeyMap::modifierFlagForKeyCode(keyCode) ? XKeysymToKeycode(display_, *keysym) : 0;
}

bool XTestKeyPoster::fake(unsigned keycode, bool down) {
    if (keycode == 0 || keycode > 255) return false;
    return XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime) != 0;
}

bool XTestKeyPoster::postKeyEvent(uint16_t keyCode, bool keyDown) {
    std::lock_guard lock(mutex_);
    if (!display()) return false;
    const bool ok = fake(keycodeFor(keyCode), keyDown);
    XSync(display_, False);
    return ok && !connection_.lost();
}

bool XTestKeyPoster::postKeyStroke(uint16_t keyCode, uint64_t flags) {
    std::lock_guard lock(mutex_);
    if (!display()) return false;
    const unsigned key = keycodeFor(keyCode);
    if (key == 0 || key > 255) return false;
    unsigned pressed[4] = {};
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(flags & kModifierKeyFlags[i])) continue;
        const unsigned modifier = keycodeFor(kModifierKeys[i]);
        if (fake(modifier, true)) pressed[count++] = modifier;
    }
    bool ok = fake(key, true);
    ok = fake(key, false) && ok;
    while (count > 0) fake(pressed[--count], false);
    XSync(display_, False);
    return ok && !connection_.lost();
}

uint64_t XTestKeyPoster::heldModifiers() {
    std::lock_guard lock(mutex_);
    if (!display()) return 0;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    uint64_t flags = 0;
    for (int code = 8; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        switch (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0)) {
            case XK_Shift_L:
            case XK_Shift_R:
                flags |= KeyMap::shiftFlag;
                break;
            case XK_Control_L:
            case XK_Control_R:
                flags |= KeyMap::controlFlag;
                break;
            case XK_Alt_L:
            case XK_Alt_R:
            case XK_Meta_L:
            case XK_Meta_R:
            case XK_ISO_Level3_Shift:
                flags |= KeyMap::optionFlag;
                break;
            case XK_Super_L:
            case XK_Super_R:
            case XK_Hyper_L:
            case XK_Hyper_R:
                flags |= KeyMap::commandFlag;
                break;
            default:
                break;
        }
    }
    return flags;
}

bool XTestKeyPoster::canPost(uint16_t keyCode) {
    std::lock_guard lock(mutex_);
    if (!display()) return true;
    // A layout switched while the program runs is read afresh.
    XSync(display_, False);
    const unsigned key = keycodeFor(keyCode);
    return key != 0 && key <= 255;
}

bool XTestKeyPoster::keyboardHeldElsewhere() {
    if (X11RecordKeyEventSource::keyboardHeldElsewhere()) return true;
    // Some window managers (fluxbox) open their menus by moving the input focus to the menu, with
    // no grab: the focus is then on a window of the window manager's own connection.
    std::lock_guard lock(mutex_);
    if (!display()) return false;
    X11ErrorTrap trap(display_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == 0 || focus == PointerRoot || focus == DefaultRootWindow(display_)) return false;
    Window check = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success && data) {
        if (count == 1 && format == 32) check = static_cast<Window>(*reinterpret_cast<long*>(data));
        XFree(data);
    }
    return check != 0 && X11Display::clientOf(display_, focus) == X11Display::clientOf(display_, check);
}

bool XTestKeyPoster::reachesFocusedWindow() {
    if (!waylandSession_) return true;
    std::lock_guard lock(mutex_);
    if (!display()) return false;
    // The compositor names the active X11 window on Xwayland's root, and none while a Wayland
    // window has the keyboard.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    bool found = false;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32) {
        found = *reinterpret_cast<unsigned long*>(data) != 0;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace zd
