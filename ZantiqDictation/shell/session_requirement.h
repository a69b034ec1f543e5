#pragma once

#include <optional>

#include "platform/desktop_session.h"
#include "shell/desktop_notifier.h"

namespace zd {

// What a session must offer before the program can do anything in it. The windows, the floating
// indicator, the keys and the text of other programs all go through X11, on a Wayland desktop
// through its Xwayland server: a Wayland session without one leaves the program nothing to work
// with, so that is said at once, with how to turn Xwayland on, instead of opening a set-up whose
// steps could never be met.
struct SessionRequirement {
    // None when the session has what the program needs; else what is missing and what to do. Pure.
    static std::optional<DesktopNotifier::Notice> missing(const DesktopSession& session, bool hasX11Display);
};

}  // namespace zd
