#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop_session.h"

namespace zd {

// The key combinations a desktop keeps for its own actions: GNOME's key bindings in GSettings (the
// window manager's, the shell's and the media keys'), KDE's global shortcuts in kglobalshortcutsrc.
// A hotkey the desktop binds there also runs the desktop's action, whatever the program grabs on
// Xwayland, so the hotkey step tells the user. The program's own shortcuts do not count. Plain
// data; reading them touches files or settings, from any thread.
struct DesktopShortcuts {
    struct Binding {
        std::string action;  // the desktop's name of the action ("activate-window-menu", "KRunner")
        uint32_t keysym = 0;  // lower case
        uint64_t modifiers = 0;  // KeyMap flags
    };
    std::vector<Binding> bindings;

    // The desktop's action bound to the combination (KeyMap key code and flags); none when the
    // desktop leaves it free.
    std::optional<std::string> owner(uint16_t keyCode, uint64_t modifiers) const;

    // The shortcuts of the session's desktop (of a desktop of that family) when it is GNOME or
    // KDE; none for another.
    static DesktopShortcuts of(const DesktopSession& session);
    static DesktopShortcuts of(DesktopSession::Family family);
    // GNOME's, read from the installed GSettings schemas.
    static DesktopShortcuts gnome();
    // KDE's, from the text of a kglobalshortcutsrc as KConfig writes it: every key of an action
    // (KDE keeps several, parted by tabs), with KConfig's escapes undone; none when the text is
    // no key file.
    static DesktopShortcuts kde(std::string_view kglobalshortcutsrc);

    // A GNOME accelerator ("<Primary><Alt>t") and a KDE key sequence ("Ctrl+Alt+T", "Meta+Ö") as a keysym
    // and KeyMap flags; none for what is no single key combination.
    static std::optional<std::pair<uint32_t, uint64_t>> gnomeAccelerator(std::string_view accelerator);
    static std::optional<std::pair<uint32_t, uint64_t>> kdeKeys(std::string_view keys);
};

}  // namespace zd
