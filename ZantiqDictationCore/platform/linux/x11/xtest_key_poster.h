#pragma once

#include <mutex>

#include "platform/key_poster.h"
#include "platform/linux/x11/x11_display.h"

struct _XDisplay;

namespace zd {

// Synthetic keys through the XTEST extension on a connection of its own, reopened after the
// display went away.
class XTestKeyPoster final : public KeyPoster {
public:
    // `waylandSession`: the X11 server is the compositor's Xwayland, beside native Wayland windows.
    explicit XTestKeyPoster(bool waylandSession = false) : waylandSession_(waylandSession) {}
    ~XTestKeyPoster() override;

    bool postKeyEvent(uint16_t keyCode, bool keyDown) override;
    bool postKeyStroke(uint16_t keyCode, uint64_t flags) override;
    // As the running key observation sees it (X11RecordKeyEventSource: another client grabbed the
    // keyboard), or while the input focus is on a window of the window manager (its menu).
    bool keyboardHeldElsewhere() override;
    // In a Wayland session: whether an Xwayland window is the active one. Elsewhere always true.
    bool reachesFocusedWindow() override;
    // The keys the server has down (XQueryKeymap), read by the symbols of their first level.
    uint64_t heldModifiers() override;
    bool canPost(uint16_t keyCode) override;

private:
    const bool waylandSession_;
    _XDisplay* display();
    bool fake(unsigned keycode, bool down);
    unsigned keycodeFor(uint16_t keyCode);

    std::mutex mutex_;
    X11Connection connection_;
    _XDisplay* display_ = nullptr;  // connection_'s, while it lasts
};

}  // namespace zd
