/*
 * Checks how ClipboardChords sorts a running application into a paste family, and which key chords
 * each family gets. familyOf looks at the window's class and instance, the executable name, the
 * bundle identifier and the terminal flag. When nothing matches, or no application is given, it
 * falls back to the plain application family. forFamily then maps each family to its paste chord,
 * an optional copy chord and whether pasting uses the primary selection.
 */
#include "platform/clipboard_chords.h"

#include <gtest/gtest.h>

#include "platform/key_map.h"

namespace zd {
namespace {

using Family = ClipboardChords::Family;

// Builds a RunningApplication for one row. A null argument leaves that field at its default, as it
// would be for a window that lacks that name.
RunningApplication window(const char* cls, const char* instance, const char* exe = nullptr,
                          const char* id = nullptr, bool isTerminal = false) {
    RunningApplication app;
    if (cls) app.windowClass = cls;
    if (instance) app.windowInstance = instance;
    if (exe) app.executableName = exe;
    if (id) app.bundleIdentifier = id;
    app.isTerminal = isTerminal;
    return app;
}

TEST(ClipboardChords, EachTerminalFamilyGetsTheKeysItPastesWith) {
    struct Case {
        const char* name;
        RunningApplication app;
        Family family;
    };
    // The names vary from row to row. The xterm family is recognised even when the instance or
    // executable differ. terminator runs as python3 yet is a terminal. An unknown program marked
    // as a terminal still lands in the terminal family.
    const std::vector<Case> cases = {
        // WM_CLASS as these programs set it, with the desktop ids Debian installs.
        {"xterm", window("XTerm", "xterm", "xterm", "debian-xterm", true), Family::xterm},
        {"uxterm", window("UXTerm", "uxterm", "xterm", "debian-uxterm", true), Family::xterm},
        {"xterm with its own -name", window("XTerm", "build-log", "xterm"), Family::xterm},
        {"urxvt", window("URxvt", "urxvt", "urxvt", "rxvt-unicode", true), Family::xterm},
        {"rxvt (class XTerm)", window("XTerm", "rxvt", "rxvt"), Family::xterm},
        {"st", window("St", "st-256color", "st"), Family::xterm},
        {"Debian's st", window("st-256color", "st-256color", "stterm"), Family::xterm},
        {"gnome-terminal", window("Gnome-terminal", "gnome-terminal-server", "gnome-terminal-server",
                                  "org.gnome.Terminal", true), Family::terminal},
        {"tilix", window("Tilix", "tilix", "tilix", "com.gexperts.Tilix"), Family::terminal},
        {"terminator", window("Terminator", "terminator", "python3", "terminator"), Family::terminal},
        {"xfce4-terminal", window("Xfce4-terminal", "xfce4-terminal"), Family::terminal},
        {"mate-terminal", window("Mate-terminal", "mate-terminal"), Family::terminal},
        {"konsole", window("konsole", "konsole", "konsole", "org.kde.konsole"), Family::terminal},
        {"kitty", window("kitty", "kitty"), Family::terminal},
        {"Alacritty", window("Alacritty", "Alacritty"), Family::terminal},
        {"WezTerm", window("org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "wezterm-gui"), Family::terminal},
        {"an unknown terminal by its desktop entry", window("Fancyterm", "fancyterm", "fancyterm", "fancyterm", true),
         Family::terminal},
        {"an editor", window("Gedit", "gedit", "gedit", "org.gnome.gedit"), Family::application},
        {"a browser", window("firefox-esr", "Navigator", "firefox-esr", "firefox-esr"), Family::application},
        {"a window without names", RunningApplication{}, Family::application},
    };
    // SCOPED_TRACE puts the row's name on any failure, since the loop gives every row the same
    // source line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipboardChords::familyOf(c.app), c.family);
    }
    // No application at all is treated like an ordinary one.
    EXPECT_EQ(ClipboardChords::familyOf(std::nullopt), Family::application);
}

TEST(ClipboardChords, FamiliesPasteAndCopyWithTheirOwnKeys) {
    const auto xterm = ClipboardChords::forFamily(Family::xterm);
    // The xterm family pastes with Shift and the Insert key code rather than a letter chord.
    EXPECT_EQ(xterm.paste, (KeyChord{ClipboardChords::keyCodeInsert, KeyMap::shiftFlag}));
    EXPECT_FALSE(xterm.copy);  // its selection is the primary selection already
    EXPECT_TRUE(xterm.pastesPrimarySelection);

    // Other terminals add Shift to the Ctrl chords that ordinary applications use, for both paste
    // and copy.
    const auto terminal = ClipboardChords::forFamily(Family::terminal);
    EXPECT_EQ(terminal.paste, (KeyChord{KeyMap::keyCodeV, KeyMap::controlFlag | KeyMap::shiftFlag}));
    EXPECT_EQ(terminal.copy, (KeyChord{KeyMap::keyCodeC, KeyMap::controlFlag | KeyMap::shiftFlag}));
    EXPECT_FALSE(terminal.pastesPrimarySelection);

    // Plain applications use Ctrl+V and Ctrl+C and never paste the primary selection.
    const auto application = ClipboardChords::forFamily(Family::application);
    EXPECT_EQ(application.paste, (KeyChord{KeyMap::keyCodeV, KeyMap::controlFlag}));
    EXPECT_EQ(application.copy, (KeyChord{KeyMap::keyCodeC, KeyMap::controlFlag}));
    EXPECT_FALSE(application.pastesPrimarySelection);

    // The Insert key is the PC key of that stored code, so the display can type it.
    EXPECT_EQ(KeyMap::keysymForKeyCode(ClipboardChords::keyCodeInsert), 0xff63u /* XK_Insert */);
}

}  // namespace
}  // namespace zd
