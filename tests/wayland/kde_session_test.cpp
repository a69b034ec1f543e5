// The whole program under KDE's compositor: KWin's virtual backend with Xwayland and the desktop
// portal with its KDE backend (scripts/ci-services --session kde); the suite skips itself
// elsewhere. The recording hotkey is a global shortcut of the portal, pressed here through the
// portal's remote control of the keyboard (which KDE starts without a question, with a
// notification), so the keys go through KWin's own shortcut handling as a user's would.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/session_backends.h"
#include "platform/desktop_session.h"
#include "platform/linux/desktop_backends.h"
#include "platform/key_map.h"
#include "platform/linux/portal/global_shortcuts_key_event_source.h"
#include "platform/linux/portal/remote_desktop_key_poster.h"
#include "platform/settings.h"
#include "program_in_session.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::textTarget;
using test::waitUntil;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class KdeSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        if (!std::getenv("WAYLAND_DISPLAY") || !desktop || std::string(desktop) != "KDE")
            GTEST_SKIP() << "needs a KDE session (scripts/ci-services --session kde)";
    }
};

// Runs a script inside KWin, through its scripting service.
void runKWinScript(const std::string& script) {
    test::TempDir folder;
    const auto file = folder.path() / "script.js";
    std::ofstream(file) << script;
    const std::string call = "gdbus call --session --dest org.kde.KWin --object-path ";
    const std::string id = run(call + "/Scripting --method org.kde.kwin.Scripting.loadScript '" + file.string() +
                               "' zd-test | tr -dc 0-9");
    run(call + "/" + id + " --method org.kde.kwin.Script.run");
    run(call + "/Scripting --method org.kde.kwin.Scripting.unloadScript zd-test");
}

// KWin names its active window, a native Wayland one as well as an X11 one, with its process and
// the output that holds it, also when the window is moved to the second output (the pointer
// stays on the first).
TEST_F(KdeSessionTest, KWinNamesTheActiveWindowAndItsOutput) {
    const auto workspace = DesktopBackends::makeWorkspace(DesktopSession::current(), test::backendLog());
    for (bool wayland : {true, false}) {
        auto target = textTarget(wayland, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        ASSERT_TRUE(waitUntil([&] { return workspace->activeWindowPid() == target->pid(); }, 30s))
            << (wayland ? "Wayland" : "Xwayland");
        const auto app = workspace->activeApplication();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->windowClass, "zd-text-target");
        EXPECT_EQ(workspace->focusedOutputFrame(), (ScreenFrame{0, 0, 1280, 800}));
        runKWinScript("workspace.sendClientToScreen(workspace.activeClient, 1);");
        EXPECT_TRUE(waitUntil([&] { return workspace->focusedOutputFrame() == ScreenFrame{1280, 0, 1280, 800}; }, 30s));
    }
}

// The shortcuts KDE's list holds for the program (KGlobalAccel's component of the portal's session).
std::string kdeShortcutNames() {
    const std::string call = "gdbus call --session --dest org.kde.kglobalaccel --object-path ";
    const std::string path = run(call + "/kglobalaccel --method org.kde.KGlobalAccel.getComponent " +
                                 GlobalShortcutsKeyEventSource::sessionToken + " | sed -n \"s/.*'\\(.*\\)'.*/\\1/p\"");
    if (path.empty()) return "";
    return run(call + path + " --method org.kde.kglobalaccel.Component.shortcutNames");
}

// After the hotkey changed, KDE's list of shortcuts (System Settings, Shortcuts) holds the new one
// alone: the one switched away from no longer keeps its keys.
TEST_F(KdeSessionTest, KdesListHoldsOnlyTheCurrentHotkeyAfterAChange) {
    constexpr uint64_t kMetaShift = KeyMap::commandFlag | KeyMap::shiftFlag;
    const uint16_t f11 = KeyMap::keyCodeForKeysym(0xffc8 /* F11 */).value();
    const uint16_t f12 = KeyMap::keyCodeForKeysym(0xffc9 /* F12 */).value();
    std::mutex mutex;
    std::set<std::string> bound;
    GlobalShortcutsKeyEventSource source(nullptr, DesktopSession::current().family);
    source.setGrabHandler([&](uint16_t keyCode, uint64_t modifiers, KeyEventSource::Grab, bool byDesktop,
                              const std::string&) {
        std::lock_guard lock(mutex);
        if (byDesktop) bound.insert(GlobalShortcutsKeyEventSource::shortcutId(keyCode, modifiers));
    });
    ASSERT_TRUE(source.start([](const KeyEvent&) {}, [] {}));
    const std::string first = GlobalShortcutsKeyEventSource::shortcutId(f11, kMetaShift);
    const std::string second = GlobalShortcutsKeyEventSource::shortcutId(f12, kMetaShift);
    source.grabKey(f11, kMetaShift);
    ASSERT_TRUE(waitUntil([&] { return kdeShortcutNames().find(first) != std::string::npos; }, 30s)) << kdeShortcutNames();

    source.ungrabKey(f11, kMetaShift);
    source.grabKey(f12, kMetaShift);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return bound.contains(second);
    }, 30s));
    const std::string names = kdeShortcutNames();
    EXPECT_NE(names.find(second), std::string::npos) << names;
    EXPECT_EQ(names.find(first), std::string::npos) << names;
    source.stop();
}

class KdeDictationTest : public test::ProgramInSessionTest<KdeSessionTest> {
protected:
    // Alt+Space as the keyboard sends it, through KWin.
    void pressHotkey() { ASSERT_TRUE(keys.postKeyStroke(KeyMap::keyCodeSpace, KeyMap::optionFlag)); }

    test::TempDir keysHome;
    // Every key through the portal, also while an X11 window has the keyboard (XTEST would reach
    // that window without passing KWin's shortcuts).
    RemoteDesktopKeyPoster keys{std::make_shared<Settings>(keysHome.path(), "kde-test-keys"), nullptr};
};

// The hotkey becomes KDE's global shortcut without System Settings opening, kept under the same
// name in every run; pressed, it starts and stops a dictation that is pasted into a native Wayland
// field and into an X11 one, and what the user had copied is on the clipboard again after each.
TEST_F(KdeDictationTest, TheHotkeyIsAShortcutOfTheDesktopAndDictatesKeepingTheUsersClipboard) {
    const char* logs = std::getenv("ZD_SESSION_LOGS");
    ASSERT_NE(logs, nullptr);
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForLog("the desktop binds it as a shortcut")) << programLog();
    EXPECT_TRUE(DesktopSession::current().portalOffers(GlobalShortcutsKeyEventSource::interfaceName));
    // KDE keeps the shortcut under the session's name, the same in every run.
    const std::string components = run("gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel "
                                       "--method org.kde.KGlobalAccel.allComponents");
    EXPECT_NE(components.find(std::string("/component/") + GlobalShortcutsKeyEventSource::sessionToken + "'"),
              std::string::npos)
        << components;

    int completions = 0;
    const auto workspace = DesktopBackends::makeWorkspace(DesktopSession::current(), test::backendLog());
    for (bool wayland : {true, false}) {
        auto target = textTarget(wayland, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        // The copy below counts on the field's window being KWin's active one.
        ASSERT_TRUE(waitUntil([&] { return workspace->activeWindowPid() == target->pid(); }, 30s))
            << (wayland ? "Wayland" : "Xwayland");
        // What the user copied last: in a Wayland program, or in an X11 one while it has the
        // keyboard (KWin takes the X11 clipboard over only then). wl-copy is given the type: left
        // to guess it in a KDE session, it asks KDE's own tools and offers garbage without them.
        const std::string copied = wayland ? "copied in Wayland" : "copied in X11";
        if (wayland) run("printf '" + copied + "' | wl-copy -t text/plain");
        else run("printf '" + copied + "' | xclip -selection clipboard >/dev/null 2>&1");
        ASSERT_TRUE(waitUntil([&] { return test::waylandClipboard() == copied; }, 30s))
            << (wayland ? "Wayland" : "Xwayland") << ": " << test::waylandClipboard();
        ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
        speak("testing the dictation from end to end");
        pressHotkey();
        ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") > completions; }, 30s))
            << programLog();
        ++completions;
        EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
        // Asked while the field is open: one closed before it answered leaves the outcome unknown.
        EXPECT_TRUE(waitUntil([&] { return test::waylandClipboard() == copied; }, 20s))
            << test::waylandClipboard() << "\n" << programLog();
        EXPECT_EQ(target->finish(), test::scriptedModelText()) << (wayland ? "Wayland" : "Xwayland") << "\n"
                                                               << programLog();
    }
    // The portal opens System Settings (or anything else) only through xdg-open, which says so in
    // the portal's log when it finds nothing to open it with.
    const std::string portalLog = readFile(std::filesystem::path(logs) / "portal-kde.log");
    EXPECT_EQ(portalLog.find("xdg-open"), std::string::npos) << portalLog;
}

// mousepad, a native Wayland GTK editor with its accessibility tree (saved with Ctrl+S to be
// read), with a copy of the user's on the clipboard: three dictations each arrive once, the user's
// copy comes back after each, and what arrived is not told as failed or doubtful, nor kept among
// the failed recordings.
TEST_F(KdeDictationTest, DictationsIntoMousepadArriveAndAreNotToldAsFailed) {
    ZD_REQUIRE_SERVICE(!run("command -v mousepad").empty(), "mousepad");
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForLog("the desktop binds it as a shortcut")) << programLog();
    const auto workspace = DesktopBackends::makeWorkspace(DesktopSession::current(), test::backendLog());
    const std::filesystem::path file = home.path() / "notes.txt";
    std::ofstream(file) << "";
    test::SessionProgram editor("mousepad '" + file.string() + "'", home.path() / "mousepad.log");
    ASSERT_TRUE(waitUntil([&] { return workspace->activeWindowPid() == editor.pid(); }, 30s)) << editor.log();
    run("printf 'what the user copied' | wl-copy -t text/plain");
    ASSERT_TRUE(waitUntil([] { return test::waylandClipboard() == "what the user copied"; }, 30s));
    const std::string said = test::scriptedModelText();
    const uint16_t s = KeyMap::keyCodeForKeysym(0x0073 /* s */).value();
    // What the editor holds, saved: a save before the paste arrived shows nothing new, and the
    // wait asks again.
    auto saved = [&] {
        const int before = test::occurrences(readFile(file), said);
        keys.postKeyStroke(s, KeyMap::controlFlag);
        std::string now;
        waitUntil([&] { return test::occurrences(now = readFile(file), said) > before; }, 1s);
        return now;
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("dictation " + std::to_string(i));
        ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
        speak("testing the dictation from end to end");
        pressHotkey();
        std::string text;
        ASSERT_TRUE(waitUntil([&] { return test::occurrences(text = saved(), said) == i + 1; }, 60s))
            << text << "\n" << programLog();
        // Read only once the text arrived: an earlier read would count as the editor's.
        EXPECT_TRUE(waitUntil([] { return test::waylandClipboard() == "what the user copied"; }, 30s))
            << test::waylandClipboard() << "\n" << programLog();
        EXPECT_EQ(pasteNotices(), std::vector<std::string>{}) << programLog();
        EXPECT_EQ(keptRecordings(), std::vector<std::string>{}) << programLog();
    }
}

}  // namespace
}  // namespace zd
