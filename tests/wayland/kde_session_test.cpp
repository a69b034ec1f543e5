// The whole program under KDE's compositor: KWin's virtual backend with Xwayland and the desktop
// portal with its KDE backend (scripts/ci-services --session kde); the suite skips itself
// elsewhere. The recording hotkey is a global shortcut of the portal, pressed here through the
// portal's remote control of the keyboard (which KDE starts without a question, with a
// notification), so the keys go through KWin's own shortcut handling as a user's would.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/desktop_session.h"
#include "platform/key_map.h"
#include "platform/linux/portal/global_shortcuts_key_event_source.h"
#include "platform/linux/portal/remote_desktop_key_poster.h"
#include "platform/linux/x11/xtest_key_poster.h"
#include "platform/user_defaults.h"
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

class KdeDictationTest : public test::ProgramInSessionTest<KdeSessionTest> {
protected:
    // Alt+Space as the keyboard sends it, through KWin.
    void pressHotkey() { ASSERT_TRUE(keys.postKeyStroke(KeyMap::keyCodeSpace, KeyMap::optionFlag)); }

    test::TempDir keysHome;
    RemoteDesktopKeyPoster keys{std::make_shared<UserDefaults>(keysHome.path(), "kde-test-keys"),
                                std::make_shared<XTestKeyPoster>()};
};

// The hotkey becomes KDE's global shortcut without System Settings opening, kept under the same
// name in every run; pressed, it starts and stops a dictation that is pasted into a native Wayland
// field. (KWin 5.27 tells a data-control client of no clipboard another client sets once it
// watches, and names the offered types wrongly: the earlier clipboard cannot be kept here.)
TEST_F(KdeDictationTest, TheHotkeyIsAShortcutOfTheDesktopAndDictatesIntoANativeWaylandField) {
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

    auto target = textTarget(true, {"--widget", "line"});
    ASSERT_TRUE(target->waitUntilReady());
    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    speak("testing the dictation from end to end");
    pressHotkey();
    ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") > 0; }, 30s))
        << programLog();
    EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
    EXPECT_EQ(target->finish(), test::scriptedModelText()) << programLog();
    // The portal opens System Settings (or anything else) only through xdg-open, which says so in
    // the portal's log when it finds nothing to open it with.
    const std::string portalLog = readFile(std::filesystem::path(logs) / "portal-kde.log");
    EXPECT_EQ(portalLog.find("xdg-open"), std::string::npos) << portalLog;
}

}  // namespace
}  // namespace zd
