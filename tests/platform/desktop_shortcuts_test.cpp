// The shortcuts GNOME and KDE keep for themselves, read as each desktop stores them: GNOME's
// GSettings key bindings from the installed schemas (their defaults, as the session's memory
// backend gives them), KDE's global shortcuts from a kglobalshortcutsrc in the form KWin writes,
// with KConfig's escapes: the file's own ("\\" for a backslash, "\t" for a tab) over those of its
// lists (each item's "\" and "," escaped once more).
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

struct KdeEntry {
    const char* name;
    const char* lines;  // as KDE writes them, after a [kwin] group's header
    uint32_t keysym;
    uint64_t modifiers;
    std::optional<std::string> action;
};

void PrintTo(const KdeEntry& row, std::ostream* out) { *out << row.name; }

std::optional<std::string> actionFor(const DesktopShortcuts& shortcuts, uint32_t keysym, uint64_t modifiers) {
    for (const auto& binding : shortcuts.bindings)
        if (binding.keysym == keysym && binding.modifiers == modifiers) return binding.action;
    return std::nullopt;
}

class KdeShortcutsFile : public ::testing::TestWithParam<KdeEntry> {};

TEST_P(KdeShortcutsFile, ReadsEveryKeyKdeWrites) {
    const KdeEntry& entry = GetParam();
    const DesktopShortcuts kde =
        DesktopShortcuts::kde(std::string("[kwin]\n_k_friendly_name=KWin\n") + entry.lines + "\n");
    EXPECT_EQ(actionFor(kde, entry.keysym, entry.modifiers), entry.action) << entry.lines;
}

constexpr uint64_t kMeta = KeyMap::commandFlag, kAlt = KeyMap::optionFlag, kCtrl = KeyMap::controlFlag;

const KdeEntry kKdeEntries[] = {
    {"Plain", "Window Close=Alt+F4,Alt+F4,Close Window", XKB_KEY_F4, kAlt, "Close Window"},
    // Meta+, : the comma escaped in the list, that backslash escaped in the file.
    {"Comma", R"(Next Layout=Meta+\\,,Meta+\\,,Switch to Next Layout)", XKB_KEY_comma, kMeta, "Switch to Next Layout"},
    {"Backslash", R"(Show Panel=Meta+\\\\,Meta+\\\\,Show the Panel)", XKB_KEY_backslash, kMeta, "Show the Panel"},
    // The keys after the first of an action, parted by tabs (written as "\t").
    {"LaterKey", R"(_launch=Alt+Space\tAlt+F2\tSearch,Alt+Space\tAlt+F2\tSearch,KRunner)", XKB_KEY_F2, kAlt, "KRunner"},
    {"PlusAndEquals", R"(view_zoom_in=Meta++\tMeta+=,Meta++,Zoom In)", XKB_KEY_equal, kMeta, "Zoom In"},
    {"NonAscii", "Umlaut=Meta+Ö,Meta+Ö,Switch to Umlauts", XKB_KEY_odiaeresis, kMeta, "Switch to Umlauts"},
    {"ShiftedLetter", "Kill=Meta+Ctrl+Shift+K,none,Kill Window", XKB_KEY_k, kMeta | kCtrl | KeyMap::shiftFlag, "Kill Window"},
    // A cleared shortcut: its default keys are not bound.
    {"None", "Window Maximize=none,Meta+PgUp,Maximize Window", XKB_KEY_Prior, kMeta, std::nullopt},
    // A description with a comma and a backslash, escaped like the keys.
    {"EscapedDescription", R"(Terminal=Ctrl+Alt+T,Ctrl+Alt+T,Open a terminal\\, or \\\\ a shell)", XKB_KEY_t, kCtrl | kAlt,
     R"(Open a terminal, or \ a shell)"},
    // KDE's services keep their keys alone in a group inside another, without a description.
    {"NestedGroup", "[services][org.example.Nowhere.desktop]\n_launch=Meta+F3", XKB_KEY_F3, kMeta, "_launch"},
    {"TheProgramsOwn", "[ZantiqDictation]\nhotkey-101-1048576=Meta+F9,Meta+F9,Start and stop a dictation", XKB_KEY_F9,
     kMeta, std::nullopt},
    // The program's own component, under a context group of its own and by its id.
    {"TheProgramsOwnContext",
     "[com.zantiqdictation.ZantiqDictation][Context]\nhotkey-49-524288=Alt+Space,Alt+Space,Start and stop a dictation",
     XKB_KEY_space, kAlt, std::nullopt},
    {"TheProgramsOwnById", "[com.zantiqdictation.ZantiqDictation]\nhotkey-101-1048576=Meta+F9,none,Dictate", XKB_KEY_F9,
     kMeta, std::nullopt},
    // Another component's context group is that component's.
    {"AnotherContext", "[org.kde.dolphin][Context]\nnew_tab=Ctrl+Alt+N,none,New Tab", XKB_KEY_n, kCtrl | kAlt, "New Tab"},
};

INSTANTIATE_TEST_SUITE_P(AsKdeWritesThem, KdeShortcutsFile, ::testing::ValuesIn(kKdeEntries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zd
