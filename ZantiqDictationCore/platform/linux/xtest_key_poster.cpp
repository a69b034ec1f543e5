/*
 * Posts synthetic key events to the X server through the XTest extension, translating the
 * program's key codes with KeyMap. One shared instance holds a display opened on first use; both
 * posting methods hold mutex_ and call display() first, because keycodeFor and fake read display_
 * directly. A connection error sets broken_ through markBroken, each post syncs before reading
 * that flag, and the next call swaps a broken display for a fresh one.
 */
#include "platform/linux/xtest_key_poster.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/key_map.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_record_key_event_source.h"

namespace zd {
namespace {

// Given to X11Display::open with &broken_ as its flag.
void markBroken(Display*, void* flag) { *static_cast<bool*>(flag) = true; }

constexpr uint16_t kModifierKeys[] = {59 /* Control */, 56 /* Shift */, 58 /* Option */, 55 /* Command */};
constexpr uint64_t kModifierKeyFlags[] = {KeyMap::controlFlag, KeyMap::shiftFlag, KeyMap::optionFlag,
                                          KeyMap::commandFlag};

}  // namespace

std::shared_ptr<KeyPoster> KeyPoster::shared() {
    static auto instance = std::make_shared<XTestKeyPoster>();
    return instance;
}

XTestKeyPoster::~XTestKeyPoster() {
    X11Display::close(display_);
}

Display* XTestKeyPoster::display() {
    // A broken connection is abandoned rather than closed, and a new one is opened below.
    if (display_ && broken_) {
        X11Display::abandon(display_);
        display_ = nullptr;
    }
    if (!display_) {
        // Cleared before opening so that a flag left by the old connection cannot condemn the new
        // one.
        broken_ = false;
        display_ = X11Display::open(markBroken, &broken_);
        if (!display_) return nullptr;
        int event = 0, error = 0, major = 0, minor = 0;
        // Without XTest nothing can be posted, so the display is dropped and the next call tries
        // again.
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            X11Display::close(display_);
            display_ = nullptr;
        }
    }
    return display_;
}

unsigned XTestKeyPoster::keycodeFor(uint16_t keyCode) {
    const auto keysym = KeyMap::keysymForKeyCode(keyCode);
    if (!keysym) return 0;
    return XKeysymToKeycode(display_, *keysym);
}

bool XTestKeyPoster::fake(unsigned keycode, bool down) {
    // 0 is what keycodeFor yields for a key with no keysym or no keycode on this keyboard, and X
    // keycodes fit in a byte.
    if (keycode == 0 || keycode > 255) return false;
    return XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime) != 0;
}

bool XTestKeyPoster::postKeyEvent(uint16_t keyCode, bool keyDown) {
    std::lock_guard lock(mutex_);
    if (!display()) return false;
    const bool ok = fake(keycodeFor(keyCode), keyDown);
    // Waits for the server so that an error caused by the event has set broken_ before it is read.
    XSync(display_, False);
    return ok && !broken_;
}

bool XTestKeyPoster::postKeyStroke(uint16_t keyCode, uint64_t flags) {
    std::lock_guard lock(mutex_);
    if (!display()) return false;
    const unsigned key = keycodeFor(keyCode);
    if (key == 0 || key > 255) return false;
    unsigned pressed[4] = {};
    int count = 0;
    // Only modifiers whose press succeeded are recorded. With the shift and command flags, Shift
    // goes down, then Command, and the loop below releases Command, then Shift.
    for (int i = 0; i < 4; ++i) {
        if (!(flags & kModifierKeyFlags[i])) continue;
        const unsigned modifier = keycodeFor(kModifierKeys[i]);
        if (fake(modifier, true)) pressed[count++] = modifier;
    }
    bool ok = fake(key, true);
    // The key is released even when its press failed, and ok keeps either failure.
    ok = fake(key, false) && ok;
    while (count > 0) fake(pressed[--count], false);
    XSync(display_, False);
    return ok && !broken_;
}

bool XTestKeyPoster::keyboardHeldElsewhere() { return X11RecordKeyEventSource::keyboardHeldElsewhere(); }

}  // namespace zd
