/*
 * Checks whether a Wayland session lacks any X11 display and, if so, writes a notice whose steps
 * differ for sway.
 */
#include "shell/session_requirement.h"

namespace zd {

std::optional<DesktopNotifier::Notice> SessionRequirement::missing(const DesktopSession& session, bool hasX11Display) {
    // X11 sessions, and Wayland sessions that already have an X11 display, need nothing.
    if (!session.isWayland() || hasX11Display) return std::nullopt;
    const std::string how =
        session.family == DesktopSession::Family::sway
            ? "Remove the line \"xwayland disable\" from your sway configuration (or change it to \"xwayland "
              "enable\"), then log out and in again"
            : "Turn on Xwayland in your desktop's settings (or install it: on Debian, the package xwayland), then log "
              "out and in again";
    return DesktopNotifier::Notice{
        "Zantiq Dictation needs Xwayland",
        "This Wayland session runs without Xwayland, which Zantiq Dictation needs for its windows and to type into "
        "other programs. " + how + " and start Zantiq Dictation.",
        true};
}

}  // namespace zd
