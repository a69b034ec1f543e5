#pragma once

namespace zd {

// Whether a compositing manager draws the desktop. Without one, the transparent pixels of a
// translucent window show as black: such a window is unmapped while it shows nothing and paints
// its own background while it is up.
struct CompositingManager {
    // Asked afresh at every call (a desktop can switch compositing on and off); false when the
    // display cannot be reached.
    static bool isRunning();
};

}  // namespace zd
