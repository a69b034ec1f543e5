// What the hotkey step tells the user to bind in each kind of session.
#include <gtest/gtest.h>

#include "platform/key_map.h"
#include "wizard/session_hotkey_note.h"
#include "wizard/setup_hotkey_selection_view.h"

namespace zd {
namespace {

DesktopSession session(DesktopSession::Type type, std::string compositor) {
    DesktopSession s;
    s.type = type;
    s.family = DesktopSession::familyOf(compositor);
    s.compositor = std::move(compositor);
    return s;
}

TEST(SessionHotkeyNoteTest, EachSessionNamesTheLineToAdd) {
    const HotkeyPreset fn(KeyMap::keyCodeFn, 0);
    const HotkeyPreset altSpace(KeyMap::keyCodeSpace, KeyMap::optionFlag);
    const HotkeyPreset ctrlShiftD(2, KeyMap::controlFlag | KeyMap::shiftFlag);
    struct Case {
        DesktopSession session;
        std::optional<HotkeyPreset> preset;
        QString line;
        QString words;  // in the text
    };
    const QString toggle = SessionHotkeyNote::toggleCommand();
    // Without sway's IPC the line is the user's to add; with it the program binds the key itself.
    auto swayIpc = session(DesktopSession::Type::wayland, "sway");
    swayIpc.hotkeyKeys = DesktopSession::HotkeyKeys::swayBindings;
    const Case cases[] = {
        {session(DesktopSession::Type::wayland, "sway"), altSpace,
         "bindsym --no-repeat Mod1+space exec " + toggle, "Alt + Space starts and stops"},
        {session(DesktopSession::Type::wayland, "sway"), ctrlShiftD,
         "bindsym --no-repeat Ctrl+Shift+d exec " + toggle, "reload it"},
        // Right Ctrl alone binds on its release, which sway runs only for a lone tap.
        {session(DesktopSession::Type::wayland, "sway"), fn, "bindsym --no-repeat --release Control_R exec " + toggle,
         "Right Ctrl starts and stops"},
        {session(DesktopSession::Type::wayland, "sway"), std::nullopt,
         "bindsym --no-repeat Mod1+space exec " + toggle, "Alt + Space"},
        {swayIpc, fn, "", "adds Right Ctrl to sway's key bindings itself"},
        {swayIpc, altSpace, "", "adds Alt + Space to sway's key bindings itself"},
        {session(DesktopSession::Type::wayland, "GNOME"), altSpace, toggle, "Custom Shortcuts"},
        {session(DesktopSession::Type::wayland, "KDE"), fn, toggle, "set Right Ctrl as its shortcut"},
        {session(DesktopSession::Type::wayland, "Hyprland"), altSpace, toggle, "shortcut settings"},
    };
    for (const auto& c : cases) {
        const auto what = SessionHotkeyNote::instructions(c.session, c.preset);
        EXPECT_EQ(what.line, c.line) << c.session.compositor.c_str();
        EXPECT_TRUE(what.text.contains(c.words)) << what.text.toStdString();
    }
    // Where the portal binds the hotkey there is no line to add: KDE binds it without a question,
    // another desktop may ask in a dialog of its own.
    for (const char* desktop : {"KDE", "GNOME"}) {
        auto portalSession = session(DesktopSession::Type::wayland, desktop);
        portalSession.hotkeyKeys = DesktopSession::HotkeyKeys::globalShortcutsPortal;
        const auto portal = SessionHotkeyNote::instructions(portalSession, altSpace);
        EXPECT_TRUE(portal.line.isEmpty());
        const bool kde = std::string(desktop) == "KDE";
        EXPECT_EQ(portal.text.contains("binds Alt + Space as a shortcut of Zantiq Dictation when it starts, without asking"), kde)
            << portal.text.toStdString();
        EXPECT_EQ(portal.text.contains("confirm Alt + Space as a shortcut of Zantiq Dictation, in a dialog of its own"), !kde)
            << portal.text.toStdString();
    }
    // KDE takes no modifier key on its own: Right Ctrl is told to work only in X11 windows.
    auto kde = session(DesktopSession::Type::wayland, "KDE");
    kde.hotkeyKeys = DesktopSession::HotkeyKeys::globalShortcutsPortal;
    const auto rightCtrl = SessionHotkeyNote::instructions(kde, fn);
    EXPECT_TRUE(rightCtrl.line.isEmpty());
    EXPECT_TRUE(rightCtrl.text.contains("KDE cannot make Right Ctrl on its own a shortcut")) << rightCtrl.text.toStdString();
    // GNOME: a custom shortcut can be neither Right Ctrl alone nor a key GNOME keeps; the command
    // still comes, for another hotkey.
    const auto gnome = session(DesktopSession::Type::wayland, "GNOME");
    struct GnomeCase {
        HotkeyPreset preset;
        std::optional<std::string> owner;
        QString words;
    } gnomeCases[] = {
        {altSpace, std::string("activate-window-menu"), "GNOME uses Alt + Space itself"},
        {fn, std::nullopt, "cannot be Right Ctrl on its own"},
        {ctrlShiftD, std::nullopt, "add one for Ctrl + Shift + D"},
    };
    for (const auto& c : gnomeCases) {
        const auto what = SessionHotkeyNote::instructions(gnome, c.preset, c.owner);
        EXPECT_TRUE(what.text.contains(c.words)) << what.text.toStdString();
        EXPECT_EQ(what.line, toggle);
        // Another hotkey is named where it is chosen: the step's other card where GNOME leaves it
        // free, else keys of the user's own in GNOME's Settings.
        EXPECT_FALSE(what.text.contains("choose another hotkey")) << what.text.toStdString();
    }
    EXPECT_TRUE(SessionHotkeyNote::instructions(gnome, altSpace, std::string("activate-window-menu"))
                    .text.contains("choose keys of your own in Settings"));
    const auto rightCtrlOnGnome = SessionHotkeyNote::instructions(gnome, fn, std::nullopt).text;
    EXPECT_TRUE(rightCtrlOnGnome.contains("choose Alt + Space above") ||
                rightCtrlOnGnome.contains("choose keys of your own in Settings"))
        << rightCtrlOnGnome.toStdString();
    // The command names this build's program by its full path: a build's program is on no PATH.
    EXPECT_TRUE(toggle.startsWith("/") || toggle.startsWith("'/")) << toggle.toStdString();
    EXPECT_TRUE(toggle.endsWith("ZantiqDictation --toggle") || toggle.endsWith("ZantiqDictation' --toggle"))
        << toggle.toStdString();
    // An X11 session takes the hotkey itself: nothing to say.
    EXPECT_TRUE(SessionHotkeyNote::instructions(session(DesktopSession::Type::x11, "GNOME"), altSpace).text.isEmpty());
}

// The Right Ctrl card says where the key works by the kind of session: in every window where the
// program hears it (X11) or sway binds it, only in X11 programs' windows on other Wayland desktops.
TEST(SessionHotkeyNoteTest, TheRightCtrlCardSaysWhereTheKeyWorks) {
    auto swayIpc = session(DesktopSession::Type::wayland, "sway");
    swayIpc.hotkeyKeys = DesktopSession::HotkeyKeys::swayBindings;
    auto kdePortal = session(DesktopSession::Type::wayland, "KDE");
    kdePortal.hotkeyKeys = DesktopSession::HotkeyKeys::globalShortcutsPortal;
    const QString everywhere = "Our recommended option for quick toggling. Easiest way to use Zantiq Dictation.";
    const QString x11Only = "only while the window of an X11 program has the keyboard";
    const struct {
        DesktopSession session;
        QString words;
    } cases[] = {
        {session(DesktopSession::Type::x11, "GNOME"), everywhere},
        {session(DesktopSession::Type::x11, "openbox"), everywhere},
        {swayIpc, everywhere},
        {session(DesktopSession::Type::wayland, "sway"), "once a line of sway's configuration binds it"},
        {session(DesktopSession::Type::wayland, "GNOME"), x11Only},
        {kdePortal, x11Only},
        {session(DesktopSession::Type::wayland, "weston"), x11Only},
    };
    for (const auto& c : cases) {
        const QString text = SetupHotkeySelectionView::fnCardDescription(c.session);
        EXPECT_TRUE(text.contains(c.words)) << c.session.compositor << ": " << text.toStdString();
        EXPECT_EQ(text.contains("X11"), c.words == x11Only) << c.session.compositor << ": " << text.toStdString();
    }
}

}  // namespace
}  // namespace zd
