// The active window's process as a window manager publishes it (_NET_ACTIVE_WINDOW, _NET_WM_PID).
// The test plays the window manager on the CI display, which has none.
#include "platform/linux/x11/x11_workspace.h"

#include <gtest/gtest.h>

#include "support/qt_desktop_fixture.h"
#include "support/services.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zd {
namespace {

TEST(X11ActiveWindowTest, ProcessOfTheWindowTheWindowManagerNamesActive) {
    ZD_REQUIRE_SERVICE(test::hasDisplay(), "an X display (DISPLAY)");
    test::DesktopLock lock;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    if (type != 0) {
        XCloseDisplay(display);
        GTEST_SKIP() << "a window manager runs on this display";
    }

    const Window withPid = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    const Window withoutPid = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    const long pid = 4242;
    XChangeProperty(display, withPid, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    auto setActive = [&](Window window) {
        XChangeProperty(display, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(display, False);
    };

    X11Workspace workspace;
    EXPECT_EQ(workspace.activeWindowPid(), std::nullopt) << "no window manager, no answer";
    setActive(withPid);
    EXPECT_EQ(workspace.activeWindowPid(), 4242);
    setActive(withoutPid);
    EXPECT_EQ(workspace.activeWindowPid(), std::nullopt);
    setActive(withPid);
    XDestroyWindow(display, withPid);  // a window that went away
    XSync(display, False);
    EXPECT_EQ(workspace.activeWindowPid(), std::nullopt);

    XDeleteProperty(display, root, active);
    XDestroyWindow(display, withoutPid);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace zd
