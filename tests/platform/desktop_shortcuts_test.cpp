// The shortcuts GNOME and KDE keep for themselves, read as each desktop stores them: GNOME's
// GSettings key bindings from the installed schemas (their defaults, as the session's memory
// backend gives them), KDE's global shortcuts from a kglobalshortcutsrc in the form KWin writes.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/desktop_shortcuts.h"
#include "platform/key_map.h"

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

TEST(DesktopShortcuts, TellWhichHotkeysTheDesktopKeepsForItself) {
    setenv("GSETTINGS_BACKEND", "memory", 1);  // the schemas' defaults, never the user's settings
    const DesktopShortcuts gnome = DesktopShortcuts::gnome();
    if (gnome.bindings.empty()) GTEST_SKIP() << "GNOME's key-binding schemas are not installed";
    const DesktopShortcuts kde = DesktopShortcuts::kde(kKdeShortcuts);
    const struct {
        const char* keys;
        uint16_t keyCode;
        uint64_t modifiers;
        std::optional<std::string> gnome, kde;
    } cases[] = {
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
    for (const auto& c : cases) {
        EXPECT_EQ(gnome.owner(c.keyCode, c.modifiers), c.gnome) << "GNOME " << c.keys;
        EXPECT_EQ(kde.owner(c.keyCode, c.modifiers), c.kde) << "KDE " << c.keys;
    }
}

}  // namespace
}  // namespace zd
