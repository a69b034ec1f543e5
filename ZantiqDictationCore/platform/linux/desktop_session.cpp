/*
 * Detects the desktop session from environment variables, the Wayland globals and the desktop
 * portal's D-Bus introspection, then picks one backend for each role. probe fills in the session
 * type, displays, compositor, family and portal interfaces, then calls chooseBackends. current()
 * runs probe once and keeps the result for the life of the process. describe turns the choices
 * into one start-up log line, and prepareToolkit points Qt at xcb when the windows are on
 * Xwayland.
 */
#include "platform/desktop_session.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/linux/wayland/sway_key_event_source.h"
#include "platform/linux/wayland/wayland_connection.h"

namespace zd {
namespace {

// An unset variable and an empty one both give "", so callers cannot tell them apart.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The desktop portal's interfaces, from its introspection data; empty without a portal.
std::set<std::string> portalInterfaces() {
    // Makes a blocking call on the session bus. Any failure (no bus, no reply, unparsable XML)
    // just leaves the set with fewer or no names.
    std::set<std::string> names;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return names;
    }
    // Waits up to 3000 ms for the portal. On timeout `reply` is null and the error is cleared
    // below.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (reply) {
        const gchar* xml = nullptr;
        // "&s" borrows the string from `reply`, so the XML is parsed before the reply is released
        // below.
        g_variant_get(reply, "(&s)", &xml);
        if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
            // `interfaces` is a null-terminated array and may itself be null.
            for (GDBusInterfaceInfo** interface = node->interfaces; interface && *interface; ++interface)
                if (std::string_view((*interface)->name).starts_with("org.freedesktop.portal."))
                    names.insert((*interface)->name);
            g_dbus_node_info_unref(node);
        }
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return names;
}

}  // namespace

// Only an exact, lower-case "sway" gives Family::sway. Everything else is upper-cased and searched
// for GNOME first, then KDE. So "Sway" becomes "SWAY" and is other, while "plasma-KDE" is kde.
DesktopSession::Family DesktopSession::familyOf(const std::string& compositor) {
    if (compositor == "sway") return Family::sway;
    std::string upper = compositor;
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find("GNOME") != std::string::npos) return Family::gnome;
    if (upper.find("KDE") != std::string::npos) return Family::kde;
    return Family::other;
}

// Resets every choice to its default first, so a repeated call derives them afresh. On Wayland
// each later assignment overrides an earlier one, which gives these priorities: data-control over
// X11 selections over Qt; virtual keyboard over the RemoteDesktop portal over XTEST; sway bindings
// over GlobalShortcuts over X11 RECORD.
void DesktopSession::chooseBackends() {
    clipboard = Clipboard::qt;
    keys = Keys::xtest;
    hotkeyKeys = HotkeyKeys::x11Record;
    windows = Windows::x11;
    workspace = Workspace::x11;
    if (type == Type::x11) clipboard = Clipboard::x11Selections;
    if (type != Type::wayland) return;
    windows = Windows::xwayland;
    // Sway names its windows over its IPC socket, native Wayland windows included; so does KWin,
    // to a script of ours.
    if (!swaySocket.empty()) workspace = Workspace::swayIpc;
    else if (family == Family::kde) workspace = Workspace::kwinScript;
    // Qt's clipboard only where no X11 display is left: it can be read on the main thread alone.
    if (!xwaylandDisplay.empty()) clipboard = Clipboard::x11Selections;
    if (offers("zwlr_data_control_manager_v1")) clipboard = Clipboard::wlrDataControl;
    if (offers("zwp_virtual_keyboard_manager_v1")) keys = Keys::virtualKeyboard;
    else if (portalOffers("org.freedesktop.portal.RemoteDesktop")) keys = Keys::remoteDesktopPortal;
    if (!swaySocket.empty()) hotkeyKeys = HotkeyKeys::swayBindings;
    else if (portalOffers("org.freedesktop.portal.GlobalShortcuts")) hotkeyKeys = HotkeyKeys::globalShortcutsPortal;
}

// The portal list appears only on Wayland and shows each name after its last dot. So
// "org.freedesktop.portal.RemoteDesktop" is printed as "RemoteDesktop".
std::string DesktopSession::describe() const {
    std::string line = "Desktop session: ";
    line += type == Type::wayland ? "Wayland" : type == Type::x11 ? "X11" : "none";
    if (!compositor.empty()) line += " (" + compositor + ")";
    line += "; windows: ";
    line += windows == Windows::xwayland ? "Xwayland" : "X11";
    line += "; clipboard: ";
    line += clipboard == Clipboard::wlrDataControl   ? "wlr data-control"
            : clipboard == Clipboard::x11Selections ? (type == Type::wayland ? "X11 selection owner on Xwayland"
                                                                            : "X11 selection owner")
                                                    : "toolkit";
    line += "; synthetic keys: ";
    line += keys == Keys::virtualKeyboard       ? "virtual keyboard"
            : keys == Keys::remoteDesktopPortal ? "RemoteDesktop portal (XTEST for Xwayland windows)"
                                                : "XTEST";
    line += "; window names: ";
    line += workspace == Workspace::swayIpc      ? "sway IPC"
            : workspace == Workspace::kwinScript ? "KWin script"
                                                 : "X11";
    line += "; hotkeys and Escape: ";
    line += hotkeyKeys == HotkeyKeys::swayBindings ? "sway key bindings"
            : hotkeyKeys == HotkeyKeys::globalShortcutsPortal
                ? "GlobalShortcuts portal for the hotkey, X11 RECORD on Xwayland for the rest"
                : "X11 RECORD and grabs";
    if (type == Type::wayland) {
        line += "; portal:";
        if (portalInterfaces.empty()) line += " none";
        for (const auto& name : portalInterfaces) line += " " + name.substr(name.rfind('.') + 1);
    }
    return line;
}

// Takes the session for Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland",
// defaulting the display name to "wayland-0".
DesktopSession DesktopSession::probe() {
    DesktopSession session;
    const std::string sessionType = env("XDG_SESSION_TYPE");
    const std::string waylandDisplay = env("WAYLAND_DISPLAY");
    if (!waylandDisplay.empty() || sessionType == "wayland") {
        session.waylandDisplay = waylandDisplay.empty() ? "wayland-0" : waylandDisplay;
        // If globals come back but the list is empty, the type stays none and may still become X11
        // below. If globals() gives no result at all, the session is still treated as Wayland and
        // is marked compositorSilent.
        if (auto globals = WaylandConnection::globals(session.waylandDisplay, compositorLimit)) {
            session.waylandGlobals = std::move(*globals);
            if (!session.waylandGlobals.empty()) session.type = Type::wayland;
        } else {
            session.type = Type::wayland;
            session.compositorSilent = true;
        }
    }
    // X11 is chosen only when no Wayland session was established and DISPLAY is set.
    if (session.type == Type::none && !env("DISPLAY").empty()) session.type = Type::x11;
    session.swaySocket = env("SWAYSOCK");
    // The compositor is "sway" only on Wayland with SWAYSOCK set. Otherwise it is
    // XDG_CURRENT_DESKTOP up to its first colon, so "ubuntu:GNOME" becomes "ubuntu" and falls into
    // the other family.
    if (session.type == Type::wayland && !session.swaySocket.empty()) {
        session.compositor = "sway";
    } else {
        session.compositor = env("XDG_CURRENT_DESKTOP");
        if (auto colon = session.compositor.find(':'); colon != std::string::npos) session.compositor.resize(colon);
    }
    session.family = familyOf(session.compositor);
    // On a non-Wayland session this drops a SWAYSOCK or WAYLAND_DISPLAY inherited from the
    // environment. Without that, sway or Wayland backends could be picked for a session that has
    // neither.
    if (session.type != Type::wayland) {
        session.swaySocket.clear();
        session.waylandDisplay.clear();
    }
    // Under Wayland, DISPLAY names the Xwayland server. It stays empty when there is none, which
    // steers the clipboard away from X11 selections.
    if (session.type == Type::wayland) session.xwaylandDisplay = env("DISPLAY");
    if (session.type == Type::wayland) session.portalInterfaces = zd::portalInterfaces();
    session.chooseBackends();
    return session;
}

// A function-local static, so probe runs once, on the first call (its initialisation is
// thread-safe). Environment changes made after that are not seen.
const DesktopSession& DesktopSession::current() {
    static const DesktopSession session = probe();
    return session;
}

std::optional<std::string> DesktopSession::swayKeyName(uint16_t keyCode, uint64_t modifiers) {
    return SwayKeyEventSource::bindingName(keyCode, modifiers);
}

// Acts only when the windows are on Xwayland and DISPLAY is set. Qt reads QT_QPA_PLATFORM when its
// application object is created, so this has to run before that.
void DesktopSession::prepareToolkit(const DesktopSession& session) {
    if (session.windows != Windows::xwayland || env("DISPLAY").empty()) return;
    // The user's own choice of platform stands.
    if (!env("QT_QPA_PLATFORM").empty()) return;
    // The windows are X11 windows on the compositor's Xwayland server (see the header).
    setenv("QT_QPA_PLATFORM", "xcb", 0);
}

}  // namespace zd
