// The delegate's own behaviour over a scripted environment: the check of its collaborators, one
// dictation from toggle to insertion, the per-dictation cancel, failures of the recorder and the
// engine, the hotkey registrations of the set-up, logout, launch routing and the window slots.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

#include "runtime/event_bus.h"
#include "service/api_error.h"
#include "service/service_events.h"
#include "shell/app_delegate.h"
#include "shell/desktop_notifier.h"
#include "shell/feedback_window_controller.h"
#include "shell/help_window_controller.h"
#include "shell/preferences_window_controller.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "support/each_row.h"
#include "support/fake_app_environment.h"
#include "support/main_loop_fixture.h"
#include "support/qt_app.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "viewmodels/preferences_view_model.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/status_indicator_view_model.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zd {
namespace {

using namespace std::chrono_literals;

// How often `window` was withdrawn, from the structure events `x` received up to everything the
// server has answered so far (the caller selected them on the root window).
int withdrawalsOf(Display* x, Window window) {
    XSync(x, False);
    int withdrawals = 0;
    while (XPending(x)) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == UnmapNotify && event.xunmap.window == window) ++withdrawals;
    }
    return withdrawals;
}

// A display connection of the test's own that receives the structure events of every window on
// the root window, where a withdrawal shows (the real unmap and the ICCCM's synthetic one).
struct RootWatch {
    RootWatch() {
        if (!x) return;
        XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
        XSync(x, False);
    }
    ~RootWatch() {
        if (x) XCloseDisplay(x);
    }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;
    Display* const x = XOpenDisplay(nullptr);
};

bool isViewable(Display* x, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

class AppDelegateTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        test::qtApp();
        MainLoopTest::SetUp();
        world = std::make_unique<test::FakeAppEnvironment>(dir.path());
        delegate = AppDelegate::make(world->services(), world->windows());
    }
    void TearDown() override {
        // The delegate's dictation work ends before the machine it uses goes: the controller
        // outlives the delegate while a background step of its own (the start's look for
        // unfinished recordings) still holds it.
        std::weak_ptr<AppDelegate> weak = delegate;
        std::weak_ptr<DictationController> controller = delegate->dictation().weak_from_this();
        delegate.reset();
        loop->runUntil([&] { return weak.expired() && controller.expired(); });
        MainLoopTest::TearDown();
    }
    StatusState state() {
        loop->runUntilIdle();
        return delegate->statusIndicatorViewModel()->currentState.get();
    }

    test::TempDir dir;
    std::unique_ptr<test::FakeAppEnvironment> world;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, SecondSetUpAfterLogoutReusesTheIndicatorAndObservers) {
    delegate->setupApplication();
    delegate->setupApplication();  // a second call in the same sign-in changes nothing
    loop->runUntilIdle();
    EXPECT_EQ(world->monitoringStarts.load(), 1);

    world->bus->post(ServiceEvents::userLoggedOut);
    loop->runUntilIdle();
    EXPECT_FALSE(delegate->isAppInitialized());
    EXPECT_EQ(world->hotkeyCount(), 0u);
    delegate->setupApplication();
    loop->runUntilIdle();
    EXPECT_EQ(world->indicatorsMade.load(), 1);

    const int before = world->hotkeyAdds;
    world->bus->post(HotkeyService::recordingHotkeyDidChange);
    loop->runUntilIdle();
    EXPECT_EQ(world->hotkeyAdds - before, 1);  // one observer, one registration

    // The pressed hotkey reaches the delegate through the main queue.
    int teardownsBefore = world->teardowns;
    world->bus->post(ServiceEvents::userLoggedOut);
    loop->runUntilIdle();
    EXPECT_EQ(world->teardowns - teardownsBefore, 1);  // one logout observer
}

TEST_F(AppDelegateTest, LogoutDuringARecordingStopsItAndOpensSignIn) {
    delegate->setupApplication();
    delegate->toggleDictation();
    ASSERT_EQ(state(), StatusState::recording);

    world->bus->post(ServiceEvents::userLoggedOut, Error(APIError::noNetworkConnection()));
    loop->runUntilIdle();
    EXPECT_FALSE(world->recording);
    EXPECT_EQ(state(), StatusState::none);
    // The recording thrown away goes as it arrives; one that went on to be transcribed would go
    // only once its transcription had come back.
    const auto recording = world->recordingFile("during-logout.wav");
    world->finishStop(recording);
    ASSERT_TRUE(loop->runUntil([&] { return !std::filesystem::exists(recording); }, 30s));
    EXPECT_EQ(world->transcriptionsEntered.load(), 0);
    ASSERT_TRUE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "oauth");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(),
              std::optional<std::string>(Error(APIError::noNetworkConnection()).userMessage()));
}

// The dictation road shows itself on the desktop through the delegate: the hotkey reaches it on
// the main queue, the tray takes its recording look, the indicator follows, a failure is a tray
// message, and a start without a language opens the wizard at its language step.
TEST_F(AppDelegateTest, TheDictationRoadShowsInTheTrayTheIndicatorAndTheWizard) {
    auto windows = world->windows();
    windows.makeStatusBar = [this](std::weak_ptr<StatusBarActionDelegate> d) {
        return StatusBarController::make(std::move(d), nullptr, nullptr, world->bus, world->notifier, world->logger,
                                         DesktopSession{});
    };
    delegate = AppDelegate::make(world->services(), windows);
    delegate->setupApplication();
    world->press(49, 0x80000);
    EXPECT_EQ(state(), StatusState::recording);
    EXPECT_TRUE(delegate->statusBarController()->isRecording());
    delegate->toggleDictation();
    EXPECT_FALSE(delegate->statusBarController()->isRecording());
    world->finishStop(std::unexpected(DictationRecorder::Failure{Error(test::RecorderStartFailure{}), {}}));
    ASSERT_TRUE(loop->runUntil([&] {
        const auto& notice = world->notifier->lastNotice();
        return notice && notice->title == "Recording failed";
    }));
    EXPECT_EQ(state(), StatusState::none);
    EXPECT_TRUE(world->notifier->lastNotice()->persistent);

    world->preset.reset();
    world->press(49, 0x80000);
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "model");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(),
              std::optional<std::string>(DictationController::selectLanguageMessage));
    delegate->setupWindow()->closeFromCode();
}

TEST_F(AppDelegateTest, SplashWaitsForTheMinimumAndALogoutAskingCheck) {
    world->signedIn = true;
    world->startAsksLogout = true;
    world->microphone = true;
    world->accessibility = false;
    delegate->showSplashAndCheckAppStart();
    loop->runFor(1900ms);
    EXPECT_TRUE(world->splashUp);
    EXPECT_FALSE(delegate->setupWizardViewModel());
    loop->runFor(200ms);
    ASSERT_TRUE(loop->runUntil([&] { return !world->splashUp; }));
    loop->runUntilIdle();
    EXPECT_EQ(world->logouts.load(), 1);
    EXPECT_FALSE(delegate->isAppInitialized());
    ASSERT_TRUE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "oauth");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), std::optional<std::string>("Your session has expired."));
}

TEST_F(AppDelegateTest, SignedInWithEverythingRunsTheSetUpAndOpensNoWizard) {
    delegate->showSplashAndCheckAppStart();
    loop->runFor(2100ms);
    ASSERT_TRUE(loop->runUntil([&] { return delegate->isAppInitialized(); }));
    EXPECT_FALSE(delegate->setupWindow());
    EXPECT_TRUE(world->hasHotkey(49, 0x80000));
}

TEST_F(AppDelegateTest, WindowsSwitchThePolicyAndClearTheirSlots) {
    delegate->showPreferences(0, false);
    delegate->showHelp();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
    auto* help = delegate->helpWindowController().get();
    delegate->showHelp();
    EXPECT_EQ(delegate->helpWindowController().get(), help);  // reused

    delegate->preferencesWindowController()->close();
    EXPECT_FALSE(delegate->preferencesWindowController());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
    delegate->showFeedback();
    delegate->helpWindowController()->close();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::accessory);  // feedback does not count

    delegate->showPreferences(0, false);
    delegate->feedbackWindowController()->close();
    EXPECT_TRUE(delegate->feedbackWindowController());  // cleared on the next turn
    loop->runUntilIdle();
    EXPECT_FALSE(delegate->feedbackWindowController());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
}

TEST_F(AppDelegateTest, PreferencesReuseSelectsTheTab) {
    delegate->showPreferences(2, false);
    auto model = delegate->preferencesWindowController()->preferencesViewModel();
    EXPECT_EQ(model->selectedTab.get(), 2);
    delegate->showPreferences(1, true);
    EXPECT_EQ(delegate->preferencesWindowController()->preferencesViewModel(), model);
    EXPECT_EQ(model->selectedTab.get(), 1);
    EXPECT_TRUE(model->isAddingPreset.get());
    delegate->showPreferences(3, false);  // only the languages tab touches the adding flag
    EXPECT_TRUE(model->isAddingPreset.get());
    delegate->showPreferences(7, false);
    EXPECT_EQ(model->selectedTab.get(), 0);
    delegate->preferencesWindowController()->close();
}

TEST_F(AppDelegateTest, SetupWindowIsReusedAndItsCloseFollowsThePolicyRule) {
    world->hotkey.reset();  // signed in, the setup incomplete
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWindow());
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "welcome");
    EXPECT_TRUE(delegate->setupWindow()->isCloseButtonEnabled());
    delegate->presentSetupWindow(std::string("hotkey"), std::string("message"));
    auto* window = delegate->setupWindow();
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    EXPECT_EQ(delegate->setupWindow(), window);
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "hotkey");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), std::nullopt);

    delegate->showHelp();
    delegate->setupWindow()->closeFromCode();
    EXPECT_FALSE(delegate->setupWindow());
    EXPECT_FALSE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
    delegate->helpWindowController()->close();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::accessory);
}

// The wizard must stay on screen when a sign-in enables its close button, and the Setup item
// must bring back a window that was hidden.
TEST_F(AppDelegateTest, SetupWindowStaysVisibleThroughASignInAndComesBackWhenHidden) {
    world->signedIn = false;
    world->hotkey.reset();
    delegate->showSetupWizard(std::string("oauth"), std::nullopt);
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWindow());
    EXPECT_TRUE(delegate->setupWindow()->isVisible());
    // Signed in, the hotkey still to choose: the close button stays (it asks whether to quit).
    world->signedIn = true;
    world->bus->post(ServiceEvents::authenticationSucceeded);
    loop->runUntilIdle();
    EXPECT_TRUE(delegate->setupWindow()->isCloseButtonEnabled());
    EXPECT_TRUE(delegate->setupWindow()->isVisible());
    world->hotkey = HotkeyPreset(49, 0x80000);

    world->signedIn = true;
    world->bus->post(ServiceEvents::authenticationSucceeded);
    loop->runUntilIdle();
    EXPECT_TRUE(delegate->isAppInitialized());
    ASSERT_TRUE(delegate->setupWindow());
    EXPECT_TRUE(delegate->setupWindow()->isCloseButtonEnabled());
    EXPECT_TRUE(delegate->setupWindow()->isVisible());

    delegate->setupWindow()->hide();
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    EXPECT_TRUE(delegate->setupWindow()->isVisible());
    delegate->setupWindow()->closeFromCode();
}

// Before the setup is complete, signed out or signed in with a step still to do, the window
// manager's close asks whether to quit, since nothing of the program may be left on screen
// without the wizard: Continue Setup keeps the wizard, Quit quits.
TEST_F(AppDelegateTest, ClosingAnUnfinishedWizardAsksWhetherToQuit) {
    ZD_REQUIRE_SERVICE(test::hasDisplay() && QGuiApplication::platformName() == "xcb", "X display");
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in, no hotkey" : "signed out");
        world->signedIn = signedIn;
        if (signedIn) world->hotkey.reset();
        world->terminations = 0;
        delegate->showSetupWizard(std::string(signedIn ? "hotkey" : "oauth"), std::nullopt);
        loop->runUntilIdle();
        ASSERT_TRUE(delegate->setupWindow());
        EXPECT_TRUE(delegate->setupWindow()->isCloseButtonEnabled());
        ASSERT_TRUE(test::waitUntil([&] { return delegate->setupWindow()->windowHandle()->isExposed(); }, 30s, test::turnQtLoop));
        for (const char* answer : {QuitSetupQuestion::continueLabel, QuitSetupQuestion::quitLabel}) {
            // The window manager's close: WM_DELETE_WINDOW, as the title bar's button sends it.
            Display* x = XOpenDisplay(nullptr);
            ASSERT_NE(x, nullptr);
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = static_cast<Window>(delegate->setupWindow()->winId());
            event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
            XCloseDisplay(x);
            ASSERT_TRUE(test::waitUntil([&] {
                auto* box = delegate->quitSetupQuestion().box();
                return box && box->isVisible();
            }, 30s, test::turnQtLoop)) << answer;
            ASSERT_TRUE(delegate->setupWindow());
            EXPECT_TRUE(delegate->setupWindow()->isVisible());
            QMessageBox* box = delegate->quitSetupQuestion().box();
            EXPECT_EQ(box->text(), signedIn ? QuitSetupQuestion::signedInText : QuitSetupQuestion::text);
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer) button->click();
            ASSERT_TRUE(test::waitUntil([&] { return !delegate->quitSetupQuestion().box(); }, 30s, test::turnQtLoop)) << answer;
            EXPECT_EQ(world->terminations.load(), answer == QuitSetupQuestion::quitLabel ? 1 : 0) << answer;
            EXPECT_TRUE(delegate->setupWindow()) << answer;
        }
        delegate->setupWindow()->closeFromCode();
    }
}

// Log Out closes Preferences and opens the wizard at the sign-in step. The new window is mapped
// once: asked to the front while the window manager has yet to map it, it is not withdrawn and
// mapped again, which a window manager still busy with the withdrawal answered by dropping the
// window (unmapped and unmanaged, while the program took it for shown). Once on screen, asking
// again leaves it mapped too, and the window has the keyboard.
TEST_F(AppDelegateTest, TheWizardAfterLogoutIsMappedOnceAndNeverWithdrawn) {
    ZD_REQUIRE_SERVICE(test::hasDisplay() && QGuiApplication::platformName() == "xcb", "X display");
    const RootWatch watch;
    Display* const x = watch.x;
    ASSERT_NE(x, nullptr);

    delegate->setupApplication();
    delegate->showPreferences(PreferencesTab::account, false);
    ASSERT_TRUE(test::waitUntil([&] { return delegate->preferencesWindowController()->window()->windowHandle()->isExposed(); }, 30s, test::turnQtLoop));
    world->signedIn = false;
    world->bus->post(ServiceEvents::userLoggedOut);
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWindow());
    EXPECT_FALSE(delegate->preferencesWindowController());
    const auto window = static_cast<Window>(delegate->setupWindow()->winId());
    ASSERT_TRUE(test::waitUntil([&] { return delegate->setupWindow()->windowHandle()->isExposed(); }, 30s, test::turnQtLoop));
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    // What the second request sent reaches the server: Qt handles what it posted, then waits
    // until the server has handled its requests. A withdrawal among them is then on its way to
    // the test's own connection, ahead of the answer to the XSync there.
    QApplication::processEvents();
    QGuiApplication::sync();

    EXPECT_EQ(withdrawalsOf(x, window), 0);
    EXPECT_TRUE(isViewable(x, window));
    // And it has the keyboard, for the sign-in buttons.
    EXPECT_TRUE(test::waitUntil([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus == window;
    }, 30s, test::turnQtLoop));
    delegate->setupWindow()->closeFromCode();
}

// Feedback may stay open while the wizard, Preferences and Help open and close around it, and the
// activation policy takes its task-bar entry away when the last of those closes and gives it back
// when one opens again. The window stays mapped meanwhile, whatever the order of closing: it is
// never withdrawn and mapped again, which the user saw as the window vanishing and coming back and
// which a window manager that had yet to carry out its map answered by dropping it for good. Its
// type on the X server follows the policy all the same.
TEST_F(AppDelegateTest, AnOpenFeedbackWindowStaysMappedWhileTheOtherWindowsComeAndGo) {
    ZD_REQUIRE_SERVICE(test::hasDisplay() && QGuiApplication::platformName() == "xcb", "X display");
    const RootWatch watch;
    Display* const x = watch.x;
    ASSERT_NE(x, nullptr);
    auto exposed = [](QWidget* w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); };

    world->signedIn = false;
    delegate->showFeedback();
    HostedWindow* feedback = delegate->feedbackWindowController()->window();
    ASSERT_TRUE(test::waitUntil([&] { return exposed(feedback); }, 30s, test::turnQtLoop));
    const auto window = static_cast<Window>(feedback->winId());
    auto windowType = [&] {
        std::string name;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM, &type, &format,
                           &count, &after, &data);
        if (data && count == 1) {
            char* atomName = XGetAtomName(x, *reinterpret_cast<Atom*>(data));
            name = atomName;
            XFree(atomName);
        }
        if (data) XFree(data);
        return name;
    };
    auto typeBecomes = [&](const std::string& wanted) { return test::waitUntil([&] { return windowType() == wanted; }, 30s, test::turnQtLoop); };
    EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_NORMAL"));

    auto closeWizard = [&] { delegate->setupWindow()->closeFromCode(); };
    auto closePreferences = [&] { delegate->preferencesWindowController()->close(); };
    auto closeHelp = [&] { delegate->helpWindowController()->close(); };
    const struct {
        const char* name;
        std::vector<std::function<void()>> closing;
    } orders[] = {
        {"wizard, Preferences, Help", {closeWizard, closePreferences, closeHelp}},
        {"Help, wizard, Preferences", {closeHelp, closeWizard, closePreferences}},
        {"Preferences, Help, wizard", {closePreferences, closeHelp, closeWizard}},
    };
    for (const auto& order : orders) test::row(order.name, [&] {
        // From the tray while the wizard is open.
        delegate->showSetupWizard(std::nullopt, std::nullopt);
        loop->runUntilIdle();
        delegate->showPreferences(PreferencesTab::general, false);
        delegate->showHelp();
        ASSERT_TRUE(test::waitUntil([&] {
            return exposed(delegate->setupWindow()) && exposed(delegate->preferencesWindowController()->window()) &&
                   exposed(delegate->helpWindowController()->window());
        }, 30s, test::turnQtLoop));
        EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_NORMAL"));
        for (const auto& close : order.closing) {
            close();
            loop->runUntilIdle();
        }
        EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::accessory);
        EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_UTILITY"));
    });
    delegate->showFeedback();  // asked for once more: it comes to the front with its entry back
    EXPECT_EQ(delegate->feedbackWindowController()->window(), feedback);
    EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_NORMAL"));
    test::runQtTimersDueWithin(200);  // what the last requests sent reaches the server

    EXPECT_EQ(withdrawalsOf(x, window), 0);
    EXPECT_TRUE(isViewable(x, window));
    EXPECT_TRUE(feedback->isVisible());
    delegate->feedbackWindowController()->close();
    loop->runUntilIdle();
}

// A window the user minimised comes back when the tray asks for it again.
TEST_F(AppDelegateTest, TheTrayBringsBackAMinimisedWindow) {
    ZD_REQUIRE_SERVICE(test::hasDisplay() && QGuiApplication::platformName() == "xcb", "X display");
    const struct {
        const char* name;
        std::function<void()> ask;
        std::function<HostedWindow*()> window;
    } windows[] = {
        {"Give Feedback", [&] { delegate->showFeedback(); }, [&] { return delegate->feedbackWindowController()->window(); }},
        {"Help", [&] { delegate->showHelp(); }, [&] { return delegate->helpWindowController()->window(); }},
        {"Preferences", [&] { delegate->showPreferences(PreferencesTab::sound, false); },
         [&] { return delegate->preferencesWindowController()->window(); }},
    };
    for (const auto& w : windows) test::row(w.name, [&] {
        w.ask();
        HostedWindow* window = w.window();
        ASSERT_TRUE(test::waitUntil([&] { return window->windowHandle()->isExposed(); }, 30s, test::turnQtLoop));
        window->showMinimized();
        // A window manager takes the window off the screen; without one it only says it is minimised.
        const char* wm = std::getenv("ZD_WINDOW_MANAGER");
        if (wm && *wm) {
            ASSERT_TRUE(test::waitUntil([&] { return !window->windowHandle()->isExposed(); }, 30s, test::turnQtLoop));
        }
        w.ask();
        EXPECT_EQ(w.window(), window);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(test::waitUntil([&] { return window->windowHandle()->isExposed(); }, 30s, test::turnQtLoop));
    });
    delegate->preferencesWindowController()->close();
    delegate->helpWindowController()->close();
    delegate->feedbackWindowController()->close();
    loop->runUntilIdle();
}

}  // namespace
}  // namespace zd
