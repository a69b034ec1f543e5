// The shortcuts GNOME and KDE keep for themselves, read as each desktop stores them: GNOME's
// GSettings key bindings from the installed schemas (their defaults, as the session's memory
// backend gives them), KDE's global shortcuts from a kglobalshortcutsrc in the form KWin writes.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_shortcuts.h"
#include "platform/key_map.h"
#include "support/services.h"

namespace zd {
namespace {

constexpr const char* kKdeShortcuts = R"([ZantiqDictation]
_k_friendly_name=ZantiqDictation
hotkey-101-1048576=Meta+F9,Meta+F9,Start and stop a dictation

[org.kde.krunner.desktop]
_k_friendly_name=KRunner
_launch=Alt+Space\tAlt+F2\tSearch,Alt+Space\tAlt+F2\tSearch,KRunner

[kwin]
_k_friendly_name=KWin
Window Close=Alt+F4,Alt+F4,Close Window
view_zoom_in=Meta++\tMeta+=,Meta++,Zoom In
Window Maximize=none,Meta+PgUp,Maximize Window
)";

uint16_t key(uint32_t keysym) { return KeyMap::keyCodeForKeysym(keysym).value(); }

struct ShortcutCase {
    const char* keys;
    uint16_t keyCode;
    uint64_t modifiers;
    std::optional<std::string> gnome, kde;
};

std::vector<ShortcutCase> shortcutCases() {
    return {
        {"Alt+Space", KeyMap::keyCodeSpace, KeyMap::optionFlag, "activate-window-menu", "KRunner"},
        {"Alt+F2", key(XKB_KEY_F2), KeyMap::optionFlag, "panel-run-dialog", "KRunner"},
        {"Alt+F4", key(XKB_KEY_F4), KeyMap::optionFlag, "close", "Close Window"},
        {"Super+=", key(XKB_KEY_equal), KeyMap::commandFlag, std::nullopt, "Zoom In"},
        {"Super+Alt+=", key(XKB_KEY_equal), KeyMap::commandFlag | KeyMap::optionFlag, "magnifier-zoom-in", std::nullopt},
        // The program's own shortcut, and a key a user cleared ("none"), leave the keys free.
        {"Super+F9", key(XKB_KEY_F9), KeyMap::commandFlag, std::nullopt, std::nullopt},
        {"Super+Page Up", key(XKB_KEY_Prior), KeyMap::commandFlag, "switch-to-workspace-left", std::nullopt},
        {"Right Ctrl", KeyMap::keyCodeFn, 0, std::nullopt, std::nullopt},
    };
}

// GNOME's bindings come from the installed schemas (gsettings-desktop-schemas and
// gnome-settings-daemon-common, which the CI's mutter brings).
TEST(DesktopShortcuts, TellWhichHotkeysGnomeKeepsForItself) {
    setenv("GSETTINGS_BACKEND", "memory", 1);  // the schemas' defaults, never the user's settings
    const DesktopShortcuts gnome = DesktopShortcuts::gnome();
    ZD_REQUIRE_INSTALLED(!gnome.bindings.empty(), "GNOME's key-binding schemas");
    for (const auto& c : shortcutCases()) EXPECT_EQ(gnome.owner(c.keyCode, c.modifiers), c.gnome) << c.keys;
}

// KDE's reader reads the text it is given: it needs nothing installed.
TEST(DesktopShortcuts, TellWhichHotkeysKdeKeepsForItself) {
    const DesktopShortcuts kde = DesktopShortcuts::kde(kKdeShortcuts);
    for (const auto& c : shortcutCases()) EXPECT_EQ(kde.owner(c.keyCode, c.modifiers), c.kde) << c.keys;
}

}  // namespace
}  // namespace zd
