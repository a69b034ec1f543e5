#include <X11/Xlib.h>

#include <string>

#include "platform/compositing_manager.h"
#include "platform/linux/x11/x11_display.h"

namespace zd {

// A compositing manager owns the selection _NET_WM_CM_S<screen> of the screen it composites.
bool CompositingManager::isRunning() {
    Display* display = X11Display::open();
    if (!display) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = selection != None && XGetSelectionOwner(display, selection) != None;
    X11Display::close(display);
    return owned;
}

}  // namespace zd
