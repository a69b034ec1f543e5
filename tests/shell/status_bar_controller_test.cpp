// The tray item over real preset and hotkey stores in a temporary folder: rebuilds on the store's
// announcements and on the recording flag, and menu actions reaching the delegate.
#include <gtest/gtest.h>

#include "engine/hot_key_manager.h"
#include "engine/hotkey_service.h"
#include "engine/model_preset_service.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "platform/app_resources.h"
#include "platform/key_map.h"
#include "platform/settings.h"
#include "shell/desktop_notifier.h"
#include "shell/status_bar_action_delegate.h"
#include "shell/status_bar_controller.h"
#include "support/fake_logger.h"
#include "support/main_loop_fixture.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

// Records each delegate call as one string, so a single vector comparison checks both which
// actions arrived and in what order; an absent optional argument shows as "-".
struct RecordingDelegate : StatusBarActionDelegate {
    void toggleDictation() override { calls.push_back("toggle"); }
    // Step and error are joined with ":", so a call that carries neither records "setup:-:-", as
    // the actions test expects.
    void showSetupWizard(std::optional<std::string> step, std::optional<std::string> error) override {
        calls.push_back("setup:" + step.value_or("-") + ":" + error.value_or("-"));
    }
    // The tab number and the adding flag both go into the string: showPreferences(1, true) records
    // "preferences:1:adding" and showPreferences(0, false) records "preferences:0:-".
    void showPreferences(int tab, bool adding) override {
        calls.push_back("preferences:" + std::to_string(tab) + ":" + (adding ? "adding" : "-"));
    }
    void showHelp() override { calls.push_back("help"); }
    void showFeedback() override { calls.push_back("feedback"); }
    void selectModelPreset(const std::string& id) override { calls.push_back("select:" + id); }
    void checkForUpdates() override { calls.push_back("updates"); }
    void quit() override { calls.push_back("quit"); }
    std::vector<std::string> calls;
};

// Builds the controller over real Settings in a temporary folder and one EventBus shared by the
// preset service, the hotkey service and the controller, so the stores' announcements reach the
// controller only when the main loop runs.
class StatusBarControllerTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        // The Qt application is set up before anything else, since the controller builds a tray
        // item and a menu.
        test::qtApp();
        MainLoopTest::SetUp();
        // The settings live under this test's own folder, so each test starts from an empty store
        // and nothing carries over between tests.
        defaults = std::make_shared<Settings>(dir.path(), "tray");
        presets = std::make_shared<ModelPresetService>(defaults, bus);
        hotkeys = std::make_shared<HotkeyService>(defaults, bus);
        delegate = std::make_shared<RecordingDelegate>();
        // The services are made first because the controller is handed them; the default
        // DesktopSession is used for every fixture test.
        controller = StatusBarController::make(delegate, hotkeys, presets, bus, notifier, logger, DesktopSession{});
    }
    // The languages submenu is the fourth top-level entry; the test relies on that position.
    const MenuEntry& languages() { return controller->menuModel()[3]; }

    // Declared first, so the folder is made before the settings that use its path and removed only
    // after every other member is destroyed.
    test::TempDir dir;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<Settings> defaults;
    std::shared_ptr<ModelPresetService> presets;
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<RecordingDelegate> delegate;
    // The logger must be declared before the notifier, whose initializer takes it; members are
    // initialized in declaration order.
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<DesktopNotifier> notifier = std::make_shared<DesktopNotifier>(logger);
    std::shared_ptr<StatusBarController> controller;
};

// Before any preset exists, the languages submenu ends with its placeholder entry.
TEST_F(StatusBarControllerTest, RebuildsWhenTheStoreAnnouncesAndWhenRecordingChanges) {
    EXPECT_EQ(languages().children.back().title, "No Languages configured yet");
    // Two presets over the same model that differ only in language.
    const Model model("base", "multi", 1, false, "ggml-base.bin", "00", 1);
    const auto first = presets->addModelPreset(model, Language("en", "English"));
    const auto second = presets->addModelPreset(model, Language("de", "German"));
    // The controller rebuilds only when the store's announcement is handled on the main loop,
    // hence the wait below rather than an immediate check.
    presets->setSelectedModelPreset(second);
    // With two presets the submenu has five entries; the selected German preset is expected at
    // index 4 and the English one at index 3.
    ASSERT_TRUE(loop->runUntil([&] { return languages().children.size() == 5 && languages().children[4].checked; }));
    EXPECT_FALSE(languages().children[3].checked);
    // The rebuild has taken up the pending change, so nothing is left to refresh.
    EXPECT_FALSE(controller->needsRefresh());

    // The recording flag rebuilds at once, without a loop turn: the first entry and the icon
    // change in the same call.
    controller->setIsRecording(true);
    EXPECT_EQ(controller->menuModel()[0].title, "Stop Dictating");
    EXPECT_FALSE(controller->isTemplateIcon());
    controller->setIsRecording(false);
    EXPECT_EQ(controller->menuModel()[0].title, "Dictate");
    EXPECT_TRUE(controller->isTemplateIcon());
    (void)first;
}

TEST_F(StatusBarControllerTest, TooltipSaysWhenTheDesktopKeepsTheRecordingHotkey) {
    // Alt + Space in the texts below is the option flag with the space key.
    hotkeys->setRecordingHotkeyPreset(HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag));
    (void)hotkeys->getRecordingHotkeyPreset();
    // Lets the store's announcement of the new hotkey reach the controller before any grab change
    // is posted, so the controller compares grabs against Alt + Space.
    loop->runUntilIdle();
    // Posts one grab change and drains the loop, so each check that follows sees its effect.
    auto announce = [this](uint16_t keyCode, uint64_t modifiers, bool taken) {
        bus->post(HotKeyManager::hotKeyGrabDidChange, HotKeyManager::GrabChange{.keyCode = keyCode, .modifiers = modifiers, .takenByDesktop = taken});
        loop->runUntilIdle();
    };
    // The grab matches the recording hotkey and is taken by the desktop.
    announce(KeyMap::keyCodeSpace, KeyMap::optionFlag, true);
    // Taken by the desktop, the hotkey still starts a dictation: not "unavailable".
    EXPECT_EQ(controller->statusItem().toolTip(), "Zantiq Dictation: the desktop also uses the hotkey Alt + Space");
    const auto notice = notifier->lastNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, "The desktop also uses the hotkey Alt + Space");
    EXPECT_EQ(notice->body.find("unavailable"), std::string::npos) << notice->body;
    announce(KeyMap::keyCodeFn, 0, false);  // not the recording hotkey
    EXPECT_EQ(controller->statusItem().toolTip(), "Zantiq Dictation: the desktop also uses the hotkey Alt + Space");
    // The same hotkey no longer taken by the desktop brings the plain tooltip back.
    announce(KeyMap::keyCodeSpace, KeyMap::optionFlag, false);
    EXPECT_EQ(controller->statusItem().toolTip(), "Zantiq Dictation");
    // Switched to another hotkey (whose grab says nothing): the tooltip no longer speaks of Alt + Space.
    announce(KeyMap::keyCodeSpace, KeyMap::optionFlag, true);
    // Switching to another hotkey drops the earlier grab state, although no grab change is posted
    // for it.
    hotkeys->setRecordingHotkeyPreset(HotkeyPreset(KeyMap::keyCodeFn, 0));
    (void)hotkeys->getRecordingHotkeyPreset();  // stored, and its announcement on the main queue
    loop->runUntilIdle();
    EXPECT_EQ(controller->statusItem().toolTip(), "Zantiq Dictation");
}

// A hotkey the keyboard's layout cannot press is told once, persistently; a layout that works
// lets a later problem be told again.
TEST_F(StatusBarControllerTest, AHotkeyTheLayoutCannotPressIsTold) {
    // The messages below name this key Right Ctrl.
    hotkeys->setRecordingHotkeyPreset(HotkeyPreset(KeyMap::keyCodeFn, 0));
    (void)hotkeys->getRecordingHotkeyPreset();
    loop->runUntilIdle();
    // Only the layout problem is set; the modifiers and the other flags keep their defaults.
    auto announce = [this](const std::string& problem) {
        bus->post(HotKeyManager::hotKeyGrabDidChange,
                                HotKeyManager::GrabChange{.keyCode = KeyMap::keyCodeFn, .layoutProblem = problem});
        loop->runUntilIdle();
    };
    announce("the keyboard layout in use gives the Right Ctrl key another job");
    auto notice = notifier->lastNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, "The hotkey Right Ctrl does not work with this keyboard layout");
    EXPECT_NE(notice->body.find("gives the Right Ctrl key another job"), std::string::npos) << notice->body;
    // A persistent notice stays until dismissed, unlike the notice of the earlier test.
    EXPECT_TRUE(notice->persistent);
    EXPECT_EQ(controller->statusItem().toolTip(),
              "Zantiq Dictation: the hotkey Right Ctrl does not work with the keyboard layout in use");
    // An empty problem means the layout works again; the tooltip is cleared, and a later problem
    // may be told again.
    announce("");
    EXPECT_EQ(controller->statusItem().toolTip(), "Zantiq Dictation");
}

// A hotkey the desktop's configuration binds to another command never arrives: the tooltip and
// the notice say so, and how to bind it to the program instead.
TEST_F(StatusBarControllerTest, AHotkeyTheUsersDesktopConfigurationBindsIsTold) {
    // Unlike the other tests, the stored preset is not read back; the loop turn alone lets its
    // announcement arrive.
    hotkeys->setRecordingHotkeyPreset(HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag));
    loop->runUntilIdle();
    // The user's own desktop configuration binds the hotkey, so it never reaches the program.
    bus->post(HotKeyManager::hotKeyGrabDidChange,
                            HotKeyManager::GrabChange{
                                .keyCode = KeyMap::keyCodeSpace, .modifiers = KeyMap::optionFlag, .boundByUser = true});
    loop->runUntilIdle();
    EXPECT_EQ(controller->statusItem().toolTip(),
              "Zantiq Dictation: the hotkey Alt + Space is unavailable, the desktop uses it");
    const auto& notice = notifier->lastNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, "The hotkey Alt + Space is unavailable");
    EXPECT_NE(notice->body.find("binds Alt + Space to a command of its own"), std::string::npos) << notice->body;
    // The command runs as given: the program's full path, on the notice's last line.
    EXPECT_TRUE(notice->body.ends_with(":\n" + AppResources::programCommand("--toggle"))) << notice->body;
    // The command in the notice must start with an absolute path, so it runs from any working
    // folder.
    EXPECT_EQ(AppResources::programCommand("--toggle").front(), '/') << notice->body;
}

TEST_F(StatusBarControllerTest, AHotkeyTheDesktopDidNotBindIsToldWithTheReason) {
    hotkeys->setRecordingHotkeyPreset(HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag));
    loop->runUntilIdle();
    const std::string why = "The desktop did not bind Alt + Space as a shortcut (the desktop's question was declined)";
    // The reason arrives as text and becomes the notice's body word for word.
    bus->post(HotKeyManager::hotKeyGrabDidChange,
                            HotKeyManager::GrabChange{.keyCode = KeyMap::keyCodeSpace,
                                                      .modifiers = KeyMap::optionFlag,
                                                      .notBoundByDesktop = why});
    loop->runUntilIdle();
    const auto notice = notifier->lastNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, "The hotkey Alt + Space is not bound");
    EXPECT_EQ(notice->body, why);
    EXPECT_TRUE(notice->persistent);
}

// Without a tray the notice says how the hotkey works in this session: as usual where the program
// takes it itself, through the desktop's shortcut where the portal binds it, and only in X11
// windows where neither the compositor nor the portal gives it the keys (GNOME before 48).
TEST(StatusBarNoTrayNotice, SaysHowTheHotkeyWorksOnThisDesktop) {
    // Builds a session from a type, a compositor name and the source of the hotkey's keys; the
    // family is derived from the name through familyOf.
    const auto session = [](DesktopSession::Type type, const char* desktop, DesktopSession::HotkeyKeys keys) {
        DesktopSession s;
        s.type = type;
        s.compositor = desktop;
        s.family = DesktopSession::familyOf(desktop);
        s.hotkeyKeys = keys;
        return s;
    };
    using Keys = DesktopSession::HotkeyKeys;
    const struct {
        DesktopSession session;
        const char* words;
    } cases[] = {
        {session(DesktopSession::Type::x11, "GNOME", Keys::x11Record), "The recording hotkey dictates as usual."},
        {session(DesktopSession::Type::wayland, "sway", Keys::swayBindings), "The recording hotkey dictates as usual."},
        {session(DesktopSession::Type::wayland, "KDE", Keys::globalShortcutsPortal),
         "dictates in every program once the desktop has bound it as a shortcut"},
        {session(DesktopSession::Type::wayland, "GNOME", Keys::x11Record),
         "only while an X11 program has the keyboard; to dictate in every program, bind a key to this command"},
    };
    // Every message must tell how to start the program again from the applications menu.
    for (const auto& c : cases) {
        const std::string message = StatusBarController::noTrayMessage(c.session);
        EXPECT_NE(message.find(c.words), std::string::npos) << c.session.compositor << ": " << message;
        EXPECT_NE(message.find("start Zantiq Dictation again from the applications menu"), std::string::npos);
        // Only a Wayland session whose keys come from the X11 record source gets the toggle
        // command on a line of its own: the first case, an X11 session, expects false and the
        // fourth expects true.
        const bool command = c.session.isWayland() && c.session.hotkeyKeys == Keys::x11Record;
        EXPECT_EQ(message.find(":\n" + AppResources::programCommand("--toggle") + "\n") != std::string::npos, command);
    }
    // A run from the build tree has no menu entry: the notice gives the command instead.
    const std::string built = StatusBarController::noTrayMessage(cases[0].session, false);
    EXPECT_EQ(built.find("applications menu"), std::string::npos) << built;
    EXPECT_TRUE(built.ends_with(" quits Zantiq Dictation:\n" + AppResources::programCommand("--quit"))) << built;
}

TEST_F(StatusBarControllerTest, ActionsReachTheDelegateAndDoNothingOnceItIsGone) {
    for (const char* action : {"handleToggleDictation", "handleOpenSetup", "handleOpenPreferences",
                               "handleOpenModelPreferences", "handleOpenAddModelPreferences", "handleOpenHelp",
                               "handleShowFeedback", "handleCheckForUpdates", "handleQuit"})
        controller->perform(action);
    // The represented object "P1" becomes the preset id handed to the delegate.
    controller->perform("handleLanguageSelected", std::string("P1"));
    // Without an object nothing reaches the delegate: the expected list holds only one select
    // call.
    controller->perform("handleLanguageSelected");  // no represented object
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"toggle", "setup:-:-", "preferences:0:-", "preferences:1:-",
                                        "preferences:1:adding", "help", "feedback", "updates", "quit", "select:P1"}));
    // Once the delegate is released, an action must neither crash nor record anything.
    delegate.reset();
    controller->perform("handleToggleDictation");  // no crash, nothing to call
}

TEST_F(StatusBarControllerTest, ALeftClickOpensTheMenu) {
    ASSERT_TRUE(controller->menu());
    EXPECT_FALSE(controller->menu()->isVisible());
    // A context click leaves the menu to the tray.
    controller->handleActivated(QSystemTrayIcon::Context);  // the tray opens its menu itself
    EXPECT_FALSE(controller->menu()->isVisible());
    // A left click opens the menu from the controller itself.
    controller->handleActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(controller->menu()->isVisible());
    // Hidden again so that no open menu carries into the next test.
    controller->menu()->hide();
}

}  // namespace
}  // namespace zd
