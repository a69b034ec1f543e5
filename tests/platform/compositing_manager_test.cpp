#include "platform/compositing_manager.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

#include "support/services.h"

namespace zd {
namespace {

// A compositing manager announces itself by owning _NET_WM_CM_S<screen>; the test plays one.
TEST(CompositingManager, RunsExactlyWhileTheScreensSelectionHasAnOwner) {
    ZD_REQUIRE_SERVICE(test::hasDisplay(), "an X display (DISPLAY)");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    const Atom selection = XInternAtom(display, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);
    ASSERT_EQ(XGetSelectionOwner(display, selection), None) << "the test display already has a compositor";
    EXPECT_FALSE(CompositingManager::isRunning());

    const Window owner = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(CompositingManager::isRunning());

    XDestroyWindow(display, owner);  // a manager that goes away gives the selection up with its window
    XSync(display, False);
    EXPECT_FALSE(CompositingManager::isRunning());
    XCloseDisplay(display);
}

}  // namespace
}  // namespace zd
