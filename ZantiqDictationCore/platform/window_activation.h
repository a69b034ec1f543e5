#pragma once

#include <cstdint>
#include <string_view>

namespace zd {

// Bringing a window of this program forward when the user asked for it from outside the program
// (a second start from a launcher, a sign-in finished in the browser), in a way the window
// manager's focus-stealing prevention lets through: the request says it comes on the user's
// behalf and carries the time of the user's action. Any thread; each call opens and closes its
// own display connection, so it costs a round trip to the X server.
struct WindowActivation {
    // The X server's time now: the time of a user's action that is happening now. 0 without an
    // X display, or when the server does not tell it within a second.
    static std::uint32_t serverTime();
    // The launch time a startup-notification id carries ("..._TIME<time>"), 0 when it has none.
    static std::uint32_t timeOfStartupId(std::string_view startupId);
    // Asks the window manager to activate the top-level X window `window` (raise it, give it the
    // keyboard, switch to its desktop) as a request from the user at `time` (0: now). False when
    // the display cannot be reached.
    static bool activate(std::uint64_t window, std::uint32_t time);
    // Tells the launcher that the launch with this startup-notification id is complete, so it
    // stops showing it as starting. Does nothing for an empty id.
    static void completeStartup(std::string_view startupId);
};

}  // namespace zd
