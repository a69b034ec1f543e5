#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace zd {

// The kind of desktop session the program runs in, and the backend chosen for each platform
// service from it. Probed once per process; the root makes the backends from it (DesktopBackends).
//
// An X11 session keeps the X11 backends (the clipboard a selection owner of the program's own). In a Wayland session the windows stay X11 windows on
// the compositor's Xwayland server (placement, the indicator's override-redirect window and
// accessibility work there on every desktop), the clipboard is a selection owner there too (the
// compositor carries it over to its Wayland clients), and only what X11 cannot reach there takes a
// Wayland path: on wlroots compositors (sway) the clipboard goes through the data-control
// protocol, synthetic keys through one virtual keyboard kept for the session, and the keys the
// program takes for itself through the compositor's own key bindings (sway's IPC). Where the
// compositor offers no virtual keyboard (GNOME, KDE) and the desktop portal offers remote control,
// synthetic keys for native Wayland windows go through the portal's RemoteDesktop session, and
// where it offers global shortcuts (KDE, GNOME from 48) the recording hotkey is one of them.
struct DesktopSession {
    enum class Type { x11, wayland, none };
    enum class Clipboard { qt, wlrDataControl, x11Selections };
    enum class Keys { xtest, virtualKeyboard, remoteDesktopPortal };
    enum class HotkeyKeys { x11Record, swayBindings, globalShortcutsPortal };
    enum class Windows { x11, xwayland };
    // Who names the front window and the focused output: sway over its IPC socket, KWin to a
    // script of ours, or the X11 server (Xwayland's windows only, in a Wayland session).
    enum class Workspace { x11, swayIpc, kwinScript };
    // The desktops the program knows by name (what it tells the user differs between them).
    enum class Family { other, sway, gnome, kde };

    Type type = Type::none;
    // The compositor or desktop ("sway", "GNOME", "KDE"...), empty when it cannot be told.
    std::string compositor;
    // The family of `compositor`.
    Family family = Family::other;
    // The Wayland globals the compositor offers (interface names), in a Wayland session.
    std::set<std::string> waylandGlobals;
    // The session's Wayland compositor took the probe's connection but did not answer it within
    // `compositorLimit` (it is stopped, or hangs): nothing that needs it can start.
    bool compositorSilent = false;
    static constexpr std::chrono::seconds compositorLimit{5};
    // The desktop portal's interfaces on the session bus ("org.freedesktop.portal.RemoteDesktop").
    std::set<std::string> portalInterfaces;
    // The compositor's socket in a Wayland session (WAYLAND_DISPLAY, else libwayland's default
    // "wayland-0"): where the backends' Wayland connection goes.
    std::string waylandDisplay;
    // Sway's IPC socket, when the compositor is sway.
    std::string swaySocket;
    // The compositor's Xwayland display (DISPLAY), in a Wayland session that has one.
    std::string xwaylandDisplay;

    Clipboard clipboard = Clipboard::qt;
    Keys keys = Keys::xtest;
    HotkeyKeys hotkeyKeys = HotkeyKeys::x11Record;
    Windows windows = Windows::x11;
    Workspace workspace = Workspace::x11;

    bool isWayland() const { return type == Type::wayland; }
    bool offers(const std::string& global) const { return waylandGlobals.count(global) != 0; }
    bool portalOffers(const std::string& interface) const { return portalInterfaces.count(interface) != 0; }

    // The family a compositor's name belongs to: "sway" itself, and the names of GNOME and KDE
    // desktops in any case ("GNOME-Classic", "kde"). Pure.
    static Family familyOf(const std::string& compositor);
    // Fills the backend choices from what was found. Pure.
    void chooseBackends();
    // One line naming the session and every choice, for the log.
    std::string describe() const;

    // The session of this process, probed on first use (environment, the Wayland registry, the
    // portal's interfaces). Any thread.
    static const DesktopSession& current();
    // Probes without keeping the result: `environment` lookups go through getenv.
    static DesktopSession probe();
    // Sway's name of a key combination ("Mod1+space", "--release Control_R" for Right Ctrl tapped
    // alone) for its key bindings; none for another modifier key alone or a key without a name there.
    static std::optional<std::string> swayKeyName(uint16_t keyCode, uint64_t modifiers);
    // In a Wayland session with an Xwayland display, makes the toolkit open its windows there,
    // unless the user chose a platform (QT_QPA_PLATFORM is set). Call before the toolkit starts.
    static void prepareToolkit(const DesktopSession& session);
};

}  // namespace zd
