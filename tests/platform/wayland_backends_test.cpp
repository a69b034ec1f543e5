// The pure parts of the Wayland backends: which backend a session gets, how clipboard types are
// named on the wire and read back, how a key combination becomes a sway binding and back, and
// which of the user's sway bindings a binding of the program's would replace, and what the layout
// in use makes of the Right Ctrl key there.
// The backends themselves run against sway in tests/wayland.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop_session.h"
#include "platform/key_map.h"
#include "platform/linux/desktop_backends.h"
#include "platform/linux/portal/global_shortcuts_key_event_source.h"
#include "platform/linux/wayland/kwin_workspace.h"
#include "platform/linux/wayland/sway_config_bindings.h"
#include "platform/linux/wayland/sway_key_event_source.h"
#include "platform/linux/wayland/sway_keyboard_layout.h"
#include "platform/linux/wayland/sway_workspace.h"
#include "platform/linux/wayland/wlr_data_control_clipboard.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/x11/x11_record_key_event_source.h"
#include "platform/linux/x11/x11_workspace.h"
#include "support/services.h"
#include "support/session_backends.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

TEST(DesktopSessionTest, EachSessionGetsItsBackends) {
    struct Case {
        DesktopSession::Type type;
        std::set<std::string> globals;
        std::string swaySocket;
        std::set<std::string> portal;
        std::string xwayland;
        DesktopSession::Clipboard clipboard;
        DesktopSession::Keys keys;
        DesktopSession::HotkeyKeys hotkeyKeys;
        DesktopSession::Windows windows;
    };
    using C = DesktopSession::Clipboard;
    using K = DesktopSession::Keys;
    using H = DesktopSession::HotkeyKeys;
    using W = DesktopSession::Windows;
    const std::set<std::string> wlroots = {"wl_seat", "zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1",
                                           "zwlr_layer_shell_v1"};
    const std::set<std::string> remoteDesktop = {"org.freedesktop.portal.RemoteDesktop"};
    const std::set<std::string> mutter = {"wl_seat", "xdg_wm_base"};
    const std::set<std::string> shortcuts = {"org.freedesktop.portal.RemoteDesktop",
                                             "org.freedesktop.portal.GlobalShortcuts"};
    const Case cases[] = {
        // X11 keeps every X11 backend, whatever the environment says of sway or the portal.
        {DesktopSession::Type::x11, {}, "/run/sway.sock", remoteDesktop, "", C::x11Selections, K::xtest, H::x11Record,
         W::x11},
        {DesktopSession::Type::wayland, wlroots, "/run/sway.sock", remoteDesktop, ":0", C::wlrDataControl,
         K::virtualKeyboard, H::swayBindings, W::xwayland},
        // Another wlroots compositor: its protocols, but no sway bindings.
        {DesktopSession::Type::wayland, wlroots, "", {}, ":0", C::wlrDataControl, K::virtualKeyboard, H::x11Record,
         W::xwayland},
        // Mutter: none of the protocols; the X11 paths through Xwayland, and the portal's remote
        // control for keys where the portal offers it.
        {DesktopSession::Type::wayland, mutter, "", remoteDesktop, ":0", C::x11Selections, K::remoteDesktopPortal,
         H::x11Record, W::xwayland},
        {DesktopSession::Type::wayland, mutter, "", {"org.freedesktop.portal.Settings"}, ":0", C::x11Selections, K::xtest,
         H::x11Record, W::xwayland},
        // No Xwayland and no data-control: the toolkit's clipboard is all there is.
        {DesktopSession::Type::wayland, mutter, "", remoteDesktop, "", C::qt, K::remoteDesktopPortal, H::x11Record,
         W::xwayland},
        // KDE, GNOME from 48: the hotkey through the portal's global shortcuts; sway keeps its bindings.
        {DesktopSession::Type::wayland, mutter, "", shortcuts, ":0", C::x11Selections, K::remoteDesktopPortal,
         H::globalShortcutsPortal, W::xwayland},
        {DesktopSession::Type::wayland, wlroots, "/run/sway.sock", shortcuts, ":0", C::wlrDataControl,
         K::virtualKeyboard, H::swayBindings, W::xwayland},
        {DesktopSession::Type::x11, {}, "", shortcuts, "", C::x11Selections, K::xtest, H::x11Record, W::x11},
    };
    for (const auto& c : cases) {
        DesktopSession session;
        session.type = c.type;
        session.waylandGlobals = c.globals;
        session.swaySocket = c.swaySocket;
        session.portalInterfaces = c.portal;
        session.xwaylandDisplay = c.xwayland;
        session.chooseBackends();
        EXPECT_EQ(session.clipboard, c.clipboard) << session.describe();
        EXPECT_EQ(session.keys, c.keys) << session.describe();
        EXPECT_EQ(session.hotkeyKeys, c.hotkeyKeys) << session.describe();
        EXPECT_EQ(session.windows, c.windows) << session.describe();
    }
}

TEST(DesktopSessionTest, DesktopNamesGiveTheirFamily) {
    using F = DesktopSession::Family;
    const std::pair<std::string, F> cases[] = {
        {"sway", F::sway},   {"GNOME", F::gnome},  {"GNOME-Classic", F::gnome}, {"gnome-flashback", F::gnome},
        {"KDE", F::kde},     {"kde", F::kde},      {"Hyprland", F::other},      {"", F::other},
    };
    for (const auto& [name, family] : cases) EXPECT_EQ(DesktopSession::familyOf(name), family) << name;
}

// Who names the windows follows the compositor: sway over its socket, KWin to a script, the X11
// server elsewhere (and in every X11 session, whatever the environment says of sway).
TEST(DesktopSessionTest, TheWindowNamesComeFromTheCompositorThatKnowsThem) {
    using W = DesktopSession::Workspace;
    using F = DesktopSession::Family;
    struct Case {
        const char* name;
        DesktopSession::Type type;
        std::string swaySocket;
        F family;
        W expected;
    } cases[] = {
        {"sway", DesktopSession::Type::wayland, "/run/sway.sock", F::sway, W::swayIpc},
        {"KDE on Wayland", DesktopSession::Type::wayland, "", F::kde, W::kwinScript},
        {"GNOME on Wayland", DesktopSession::Type::wayland, "", F::gnome, W::x11},
        {"KDE on X11", DesktopSession::Type::x11, "", F::kde, W::x11},
        {"X11 with a stray sway socket", DesktopSession::Type::x11, "/run/sway.sock", F::other, W::x11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSession session;
        session.type = c.type;
        session.swaySocket = c.swaySocket;
        session.family = c.family;
        session.chooseBackends();
        EXPECT_EQ(session.workspace, c.expected) << session.describe();
    }
}

// The root makes the backends from the session description it is given, not from the session the
// process runs in: on this X11 display, descriptions of sway and KDE get their own window names and
// key observer, and what cannot be made here (no Wayland connection) falls back to what serves on
// the display, which the start-up line names.
TEST(DesktopBackendsTest, AreMadeFromTheSessionTheRootIsGiven) {
    if (std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "a Wayland compositor would give the Wayland backends";
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "no X display";
    test::TempDir dir;
    auto x11 = [] {
        DesktopSession s;
        s.type = DesktopSession::Type::x11;
        s.chooseBackends();
        return s;
    };
    auto sway = [&] {
        DesktopSession s;
        s.type = DesktopSession::Type::wayland;
        s.compositor = "sway";
        s.family = DesktopSession::Family::sway;
        s.waylandGlobals = {"zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1"};
        s.swaySocket = (dir.path() / "sway.sock").string();  // nobody listens: the questions go unanswered
        s.xwaylandDisplay = display;
        s.chooseBackends();
        return s;
    };
    auto kde = [&] {
        DesktopSession s;
        s.type = DesktopSession::Type::wayland;
        s.compositor = "KDE";
        s.family = DesktopSession::Family::kde;
        s.portalInterfaces = {"org.freedesktop.portal.RemoteDesktop", "org.freedesktop.portal.GlobalShortcuts"};
        s.xwaylandDisplay = display;
        s.chooseBackends();
        return s;
    };
    struct Row {
        const char* name;
        DesktopSession session;
        std::vector<const char*> startLine;
    };
    const Row rows[] = {
        {"X11", x11(), {"clipboard: X11 selection owner;", "synthetic keys: XTEST", "window names: X11"}},
        {"sway", sway(),
         {"clipboard: X11 selection owner on Xwayland", "synthetic keys: XTEST", "window names: sway IPC",
          "hotkeys and Escape: sway key bindings"}},
        {"KDE", kde(),
         {"synthetic keys: RemoteDesktop portal", "window names: KWin script",
          "hotkeys and Escape: GlobalShortcuts portal"}},
    };
    // The RemoteDesktop portal's grant is kept in a store of this test's own.
    const auto settings = std::make_shared<Settings>(dir.path() / "settings", "com.zantiqdictation.tests");
    EXPECT_THROW(DesktopBackends::make(kde(), test::backendLog(), nullptr, test::sessionThreads()), std::invalid_argument);
    EXPECT_THROW(DesktopBackends::make(kde(), test::backendLog(), settings, BackendThreads{}), std::invalid_argument);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const DesktopBackends backends = DesktopBackends::make(row.session, test::backendLog(), settings, test::sessionThreads());
        ASSERT_TRUE(backends.clipboard && backends.keyPoster && backends.workspace && backends.accessibility &&
                    backends.accessibilityTrust && backends.audioDevices && backends.makeAudioCapture &&
                    backends.recordingVolumes && backends.secretStore);
        EXPECT_NE(dynamic_cast<X11Clipboard*>(backends.clipboard.get()), nullptr);
        const std::string line = backends.inUse.describe();
        for (const char* part : row.startLine) EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
        const auto source = backends.makeKeyEventSource();
        switch (row.session.family) {
            case DesktopSession::Family::sway:
                EXPECT_NE(dynamic_cast<SwayWorkspace*>(backends.workspace.get()), nullptr);
                EXPECT_NE(dynamic_cast<SwayKeyEventSource*>(source.get()), nullptr);
                break;
            case DesktopSession::Family::kde:
                EXPECT_NE(dynamic_cast<KWinWorkspace*>(backends.workspace.get()), nullptr);
                EXPECT_NE(dynamic_cast<GlobalShortcutsKeyEventSource*>(source.get()), nullptr);
                break;
            default:
                EXPECT_NE(dynamic_cast<X11Workspace*>(backends.workspace.get()), nullptr);
                EXPECT_NE(dynamic_cast<X11RecordKeyEventSource*>(source.get()), nullptr);
        }
    }
}

// In a process of its own (the backends' libraries are the process's): a run's backends made over
// threads of their own, then the end of the run. Once the threads are stopped, what outlived the
// run (a backend a worker still holds) answers at once that its service is gone rather than wait
// for a thread that no longer runs, and the last holder lets the threads go. Exits 0 when all of
// that holds, else says what did not.
void backendsOutliveTheirThreads() {
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(1);
    };
    test::TempDir dir;
    auto threads = BackendThreads::start(test::backendLog());
    auto backends = std::make_unique<DesktopBackends>(
        DesktopBackends::make(DesktopSession::current(), test::backendLog(),
                              std::make_shared<Settings>(dir.path() / "settings", "com.zantiqdictation.tests"), threads));
    // Asked once while the run lasts, so that each library has its connection to end.
    SecretStore::Bytes out;
    (void)backends->secretStore->lookup("test.end", "account", out);
    (void)backends->audioDevices->inputDevices();
    (void)backends->accessibility->focusedElement();

    threads.stop(std::chrono::seconds(60));
    if (threads.accessibility || threads.sound || threads.keyring) fail("the stopped threads were kept");
    if (backends->secretStore->lookup("test.end", "account", out).code != SecretStore::notAvailable)
        fail("the keyring was still asked after the end");
    if (backends->audioDevices->inputDevices()) fail("the sound server was still asked after the end");
    if (backends->accessibility->focusedElement().has_value()) fail("the accessibility bus was still asked after the end");
    backends.reset();  // the threads go with their last holders, joined
    std::exit(0);
}

TEST(BackendThreadsTest, AfterTheEndTheBackendsAnswerAtOnceThatTheirServiceIsGone) {
    ZD_REQUIRE_SERVICE(test::hasAtspi() && test::hasPulse() && test::hasSecretService(),
                       "the AT-SPI bus, a sound server and a keyring");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(backendsOutliveTheirThreads(), ::testing::ExitedWithCode(0), "");
}

// The toolkit opens its windows on Xwayland in a session whose windows go there, unless the user
// chose a platform of their own.
TEST(DesktopSessionTest, TheToolkitGoesToXwaylandUnlessTheUserChoseAPlatform) {
    struct Saved {
        std::string name;
        std::optional<std::string> value;
        explicit Saved(std::string n) : name(std::move(n)) {
            if (const char* v = std::getenv(name.c_str())) value = v;
        }
        ~Saved() {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    } platform("QT_QPA_PLATFORM"), display("DISPLAY");
    DesktopSession xwayland;
    xwayland.windows = DesktopSession::Windows::xwayland;
    DesktopSession x11;
    x11.windows = DesktopSession::Windows::x11;
    struct Case {
        const char* name;
        const DesktopSession& session;
        const char* display;
        const char* chosen;  // the user's QT_QPA_PLATFORM; none: unset
        std::optional<std::string> expected;
    } cases[] = {
        {"Xwayland windows", xwayland, ":5", nullptr, "xcb"},
        {"the user's platform stands", xwayland, ":5", "wayland", "wayland"},
        {"no Xwayland display", xwayland, nullptr, nullptr, std::nullopt},
        {"an X11 session", x11, ":5", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        c.chosen ? setenv("QT_QPA_PLATFORM", c.chosen, 1) : unsetenv("QT_QPA_PLATFORM");
        DesktopSession::prepareToolkit(c.session);
        const char* now = std::getenv("QT_QPA_PLATFORM");
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.expected);
    }
}

TEST(WlrDataControlClipboardTest, ClipboardTypesAreOfferedUnderEveryNameAndReadBackOnce) {
    EXPECT_EQ(WlrDataControlClipboard::offeredTypes("text/plain"),
              (std::vector<std::string>{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"}));
    EXPECT_EQ(WlrDataControlClipboard::offeredTypes("text/html"), std::vector<std::string>{"text/html"});

    // What each offered type is kept as, given everything offered with it.
    const std::vector<std::string> gtk = {"text/html", "text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                          "STRING", "TARGETS", "TIMESTAMP", "SAVE_TARGETS"};
    const std::vector<std::string> xOnly = {"UTF8_STRING", "STRING", "TARGETS"};
    const std::vector<std::string> plainOnly = {"text/plain", "image/png"};
    struct Case {
        std::string offered;
        const std::vector<std::string>& all;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"text/plain;charset=utf-8", gtk, "text/plain"}, {"text/plain", gtk, std::nullopt},
        {"UTF8_STRING", gtk, std::nullopt},              {"STRING", gtk, std::nullopt},
        {"TARGETS", gtk, std::nullopt},                  {"text/html", gtk, "text/html"},
        {"UTF8_STRING", xOnly, "text/plain"},            {"STRING", xOnly, std::nullopt},
        {"text/plain", plainOnly, "text/plain"},         {"image/png", plainOnly, "image/png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WlrDataControlClipboard::storedType(c.offered, c.all), c.stored) << c.offered;
}

TEST(SwayKeyEventSourceTest, CombinationsBecomeBindingsAndComeBack) {
    EXPECT_EQ(SwayKeyEventSource::bindingName(KeyMap::keyCodeEscape, 0), "Escape");
    EXPECT_EQ(SwayKeyEventSource::bindingName(KeyMap::keyCodeSpace, KeyMap::optionFlag), "Mod1+space");
    EXPECT_EQ(SwayKeyEventSource::bindingName(KeyMap::keyCodeV, KeyMap::commandFlag | KeyMap::shiftFlag |
                                                                    KeyMap::controlFlag),
              "Ctrl+Shift+Mod4+v");
    // A modifier alone (the fn choice is the right Ctrl key tapped) cannot be a binding of its own.
    EXPECT_EQ(SwayKeyEventSource::bindingName(KeyMap::keyCodeFn, 0), "--release Control_R");
    EXPECT_EQ(SwayKeyEventSource::bindingName(KeyMap::keyCodeControlRight, 0), std::nullopt);
    EXPECT_EQ(SwayKeyEventSource::bindingName(10, 0), std::nullopt);  // no key of the vocabulary

    // Bound by the key's place, which holds under a layout whose space bar types another symbol
    // (bt, kh): the evdev code + 8 of the US keyboard's key.
    EXPECT_EQ(SwayKeyEventSource::bindingCode(KeyMap::keyCodeSpace, KeyMap::optionFlag), "Mod1+65");
    EXPECT_EQ(SwayKeyEventSource::bindingCode(KeyMap::keyCodeV, KeyMap::controlFlag | KeyMap::commandFlag),
              "Ctrl+Mod4+55");
    EXPECT_EQ(SwayKeyEventSource::bindingCode(KeyMap::keyCodeEscape, 0), "9");
    // Right Ctrl by its symbol: a layout in use that gives the key another job has no Right Ctrl.
    EXPECT_EQ(SwayKeyEventSource::bindingCode(KeyMap::keyCodeFn, 0), std::nullopt);
    EXPECT_EQ(SwayKeyEventSource::bindingCode(KeyMap::keyCodeControlRight, 0), std::nullopt);
    EXPECT_EQ(SwayKeyEventSource::bindingCode(10, 0), std::nullopt);

    const auto command = SwayKeyEventSource::bindingCommand(KeyMap::keyCodeSpace, KeyMap::optionFlag | KeyMap::fnFlag);
    EXPECT_EQ(SwayKeyEventSource::parseBindingCommand(command),
              std::make_pair(KeyMap::keyCodeSpace, KeyMap::optionFlag));
    for (const char* other : {"exec foo", "nop", "nop zantiqdictation-key", "nop zantiqdictation-key 70000 0",
                              "nop zantiqdictation-key x 0"})
        EXPECT_EQ(SwayKeyEventSource::parseBindingCommand(other), std::nullopt) << other;
}

// A configuration as users write them: variables, an included folder, blocks, a binding mode,
// flags that make a binding of its own, a line continued and one overwritten.
TEST(SwayConfigBindingsTest, TheBindingAPlainBindsymWouldReplaceIsFound) {
    test::TempDir home;
    std::filesystem::create_directories(home.path() / "config.d");
    std::ofstream(home.path() / "config.d" / "50-launcher.conf") << "bindsym $mod+d exec wofi --show drun\n";
    std::ofstream(home.path() / "config.d" / "60-dictation.conf")
        << "bindsym --no-repeat Mod1+space exec /usr/bin/ZantiqDictation --toggle\n";
    const std::string config = R"(# sway configuration
set $mod Mod4
set $modifier Ctrl
set $term foot
bindsym $mod+Return exec $term
bindsym $modifier+q kill
bindsym --release Print exec grim
bindsym --locked XF86AudioMute exec pactl set-sink-mute @DEFAULT_SINK@ toggle
bindsym {
    $mod+Shift+e exec swaynag \
        -m 'Exit?'
}
bindsym F9 exec first
bindsym F9 exec second
bindcode Mod4+65 exec by-code
mode "resize" {
    bindsym Escape mode "default"
}
include config.d/*
)";
    const auto bindings = SwayConfigBindings::parse(config, home.path() / "config");
    struct Case {
        std::string combination, mode;
        std::optional<std::string> command;
    };
    const Case cases[] = {
        {"Mod4+Return", "default", "exec foot"},
        {"mod4+return", "default", "exec foot"},           // sway's names in any case
        {"Ctrl+q", "default", "kill"},                     // $modifier, not $mod followed by "ifier"
        {"Control+Q", "default", "kill"},                  // the other name of Ctrl
        {"Shift+Mod4+e", "default", "exec swaynag -m 'Exit?'"},  // the order of the keys is free
        {"F9", "default", "exec second"},                  // sway keeps the last
        {"Mod4+d", "default", "exec wofi --show drun"},    // from an included file
        {"Mod1+space", "default", "exec /usr/bin/ZantiqDictation --toggle"},
        {"Print", "default", std::nullopt},                // a release binding is one of its own
        {"--release Print", "default", "exec grim"},       // which another of the release replaces
        {"--release Ctrl+q", "default", std::nullopt},
        {"XF86AudioMute", "default", std::nullopt},        // so is a locked one
        {"Escape", "default", std::nullopt},               // bound in another mode only
        {"Escape", "resize", "mode \"default\""},
        {"Mod4+x", "default", std::nullopt},
        {"Mod4+nosuchkey", "default", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = bindings.bindingReplacedBy(c.combination, c.mode);
        EXPECT_EQ(found ? std::optional<std::string>(found->command) : std::nullopt, c.command)
            << c.combination << " in " << c.mode;
    }
    // A binding by key code is found by code only.
    EXPECT_EQ(bindings.bindingReplacedBy("Mod4+65", "default", true)->command, "exec by-code");
    EXPECT_FALSE(bindings.bindingReplacedBy("Mod4+65", "default"));
    EXPECT_FALSE(bindings.bindingReplacedBy("Mod4+space", "default", true));
    EXPECT_FALSE(bindings.bindingReplacedBy("Mod1+65", "default", true));
    // A file that includes itself is read once.
    std::ofstream(home.path() / "loop.conf") << "include loop.conf\nbindsym F1 exec help\n";
    EXPECT_EQ(SwayConfigBindings::parse("include loop.conf\n", home.path() / "config").bindings().size(), 1u);
}

// The Right Ctrl key under the layout sway's keyboards use, from the names the configuration (or
// the environment) gives their keymaps; a keyboard whose layouts those names do not make cannot be
// told, and nothing is said of it.
TEST(SwayKeyboardLayoutTest, RightCtrlIsToldFromTheLayoutInUseWhereItCanBe) {
    const std::string anotherJob = "the keyboard layout in use gives the Right Ctrl key another job";
    const std::string us = "English (US)", thinkpad = "Portuguese (Brazil, IBM/Lenovo ThinkPad)";
    const auto keyboard = [](const std::string& identifier, const std::vector<std::string>& layouts, int active) {
        nlohmann::json names = nlohmann::json::array();
        for (const auto& layout : layouts) names.push_back(layout);
        return nlohmann::json{{"identifier", identifier}, {"name", identifier}, {"type", "keyboard"},
                              {"xkb_layout_names", names}, {"xkb_active_layout_index", active}};
    };
    const nlohmann::json pointer = {{"identifier", "2:14:mouse"}, {"type", "pointer"}};
    const std::string brazil = "input type:keyboard xkb_layout us,br\ninput type:keyboard xkb_variant ,thinkpad\n";
    const std::string laptop = "1:1:AT_Translated_Set_2_keyboard";
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::pair<const char*, const char*>> environment;  // XKB_DEFAULT_*
        std::vector<nlohmann::json> inputs;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"the defaults", "", {}, {pointer, keyboard(laptop, {us}, 0)}, std::nullopt},
        {"us,br(thinkpad), the second in use", brazil, {}, {keyboard(laptop, {us, thinkpad}, 1)}, anotherJob},
        {"us,br(thinkpad), the first in use", brazil, {}, {keyboard(laptop, {us, thinkpad}, 0)}, std::nullopt},
        {"Korean with Hanja on Right Ctrl, in a block for every device", "input * {\n    xkb_layout kr\n    xkb_variant kr104\n}\n",
         {}, {keyboard(laptop, {"Korean (101/104-key compatible)"}, 0)}, anotherJob},
        {"an option that makes Right Ctrl an Alt", "input type:keyboard xkb_options ctrl:rctrl_ralt\n", {},
         {keyboard(laptop, {us}, 0)}, anotherJob},
        {"the device's own settings over its type's",
         "input type:keyboard xkb_layout us\ninput " + laptop + " xkb_layout us,br\ninput " + laptop + " xkb_variant ,thinkpad\n",
         {}, {keyboard(laptop, {us, thinkpad}, 1)}, anotherJob},
        {"the environment's defaults, as sway takes them", "", {{"XKB_DEFAULT_LAYOUT", "us,br"}, {"XKB_DEFAULT_VARIANT", ",thinkpad"}},
         {keyboard(laptop, {us, thinkpad}, 1)}, anotherJob},
        // Layouts set over the IPC or by a program's own keymap: not the configuration's.
        {"names the configuration does not make", "", {}, {keyboard(laptop, {us, "Russian"}, 1)}, std::nullopt},
        {"a keymap from a file", "input type:keyboard xkb_file /home/me/keymap.xkb\n", {},
         {keyboard(laptop, {us, thinkpad}, 1)}, std::nullopt},
        // Several keyboards: told when one that can be told has no Right Ctrl, whatever the others
        // (a program's own keyboard, its keymap its own or given the configuration's at a reload).
        {"beside one that cannot be told", brazil, {},
         {keyboard("0:0:virtual_keyboard", {"German"}, 0), keyboard(laptop, {us, thinkpad}, 1)}, anotherJob},
        {"beside one that has it", brazil, {},
         {keyboard("0:0:virtual_keyboard", {us, thinkpad}, 0), keyboard(laptop, {us, thinkpad}, 1)}, anotherJob},
        {"where each has it", brazil, {},
         {keyboard("0:0:virtual_keyboard", {us}, 0), keyboard(laptop, {us, thinkpad}, 0)}, std::nullopt},
        {"a keyboard without layouts", "", {}, {nlohmann::json{{"identifier", laptop}, {"type", "keyboard"}}}, std::nullopt},
    };
    for (const char* name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT", "XKB_DEFAULT_VARIANT", "XKB_DEFAULT_OPTIONS"})
        ASSERT_EQ(std::getenv(name), nullptr) << name << " is set for the tests";
    for (const auto& c : cases) {
        for (const auto& [name, value] : c.environment) setenv(name, value, 1);
        const auto config = SwayConfigBindings::parse(c.config, "/nonexistent/config");
        EXPECT_EQ(SwayKeyboardLayout::rightCtrlProblem(nlohmann::json(c.inputs).dump(), &config), c.problem) << c.what;
        for (const auto& [name, value] : c.environment) unsetenv(name);
    }
    // Answers that are not sway's.
    for (const char* answer : {"[", R"({"type": "keyboard"})", R"([{"type": "keyboard", "identifier": 1}])"})
        EXPECT_EQ(SwayKeyboardLayout::rightCtrlProblem(answer, nullptr), std::nullopt) << answer;
    // The configuration unknown (sway did not answer): its defaults.
    const std::vector<nlohmann::json> korean = {keyboard(laptop, {"Korean"}, 0)};
    EXPECT_EQ(SwayKeyboardLayout::rightCtrlProblem(nlohmann::json(korean).dump(), nullptr), std::nullopt);
}

TEST(SwayConfigBindingsTest, ACommandRunningTheProgramWithAnOptionIsRecognised) {
    struct Case {
        const char* command;
        bool toggles;
    };
    const Case cases[] = {
        {"exec ZantiqDictation --toggle", true},
        {"exec /opt/zd/bin/ZantiqDictation --toggle", true},
        {"exec env QT_SCALE_FACTOR=2 '/home/me/my apps/ZantiqDictation' --toggle", true},
        {"exec sh -c \"ZantiqDictation --toggle || notify-send oops\"", true},
        {"exec ZantiqDictation --cancel", false},
        {"exec ZantiqDictation", false},
        {"exec OtherProgram --toggle", false},
        {"exec ZantiqDictationHelper --toggle", false},
        {"nop ZantiqDictation --toggle", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SwayConfigBindings::runsProgram(c.command, "ZantiqDictation", "--toggle"), c.toggles) << c.command;
}

TEST(SwayWorkspaceTest, TheFocusedWindowIsFoundInTheTree) {
    // Trimmed from sway 1.7's GET_TREE: a native window tiled, an Xwayland one floating.
    const std::string tree = R"({"id":1,"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace",
        "nodes":[{"type":"con","focused":false,"pid":10,"app_id":"foot","nodes":[]}],
        "floating_nodes":[{"type":"floating_con","focused":true,"pid":20,"app_id":null,
          "window_properties":{"class":"XTerm","instance":"xterm"},"nodes":[]}]}]}]})";
    auto window = SwayWorkspace::focusedWindow(tree);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pid, 20);
    EXPECT_EQ(window->windowClass, "XTerm");
    EXPECT_EQ(window->windowInstance, "xterm");

    // The same tree with the focus on the native window.
    const std::string no = "\"focused\":false", yes = "\"focused\":true";
    std::string native = tree;
    native.replace(native.find(yes), yes.size(), no);
    native.replace(native.find(no), no.size(), yes);
    window = SwayWorkspace::focusedWindow(native);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pid, 10);
    EXPECT_EQ(window->windowClass, "foot");
    EXPECT_EQ(window->windowInstance, "foot");

    EXPECT_FALSE(SwayWorkspace::focusedWindow(R"({"type":"root","nodes":[]})"));
    EXPECT_FALSE(SwayWorkspace::focusedWindow("not json"));
}

TEST(SwayWorkspaceTest, TheFocusedOutputIsFoundAmongTheOutputs) {
    // Trimmed from sway 1.7's GET_OUTPUTS: two outputs side by side, the second one at scale 2.
    const std::string outputs = R"([{"name":"HEADLESS-1","focused":false,"rect":{"x":0,"y":0,"width":1280,"height":800}},
        {"name":"HEADLESS-2","focused":true,"scale":2.0,"rect":{"x":1280,"y":0,"width":640,"height":400}}])";
    EXPECT_EQ(SwayWorkspace::focusedOutput(outputs), (ScreenFrame{1280, 0, 640, 400}));
    const char* none[] = {R"([{"name":"A","focused":false,"rect":{"x":0,"y":0,"width":10,"height":10}}])",
                          R"([{"name":"A","focused":true}])", R"([{"focused":true,"rect":{"width":0,"height":5}}])",
                          R"({"focused":true})", "not json"};
    for (const char* reply : none) EXPECT_FALSE(SwayWorkspace::focusedOutput(reply)) << reply;
}

}  // namespace
}  // namespace zd
