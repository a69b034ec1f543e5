// What each start of the program gets from the running delegate: the actions of the command line
// before and after the launch routing, signed in or not, and a plain start looking for the
// program's window.
#include <gtest/gtest.h>

#include "shell/app_delegate.h"
#include "shell/launch_actions.h"
#include "shell/preferences_window_controller.h"
#include "support/fake_app_environment.h"
#include "support/main_loop_fixture.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "viewmodels/preferences_view_model.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {
namespace {

using Action = LaunchRequest::Action;

class LaunchActionsTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        test::qtApp();
        MainLoopTest::SetUp();
        world = std::make_unique<test::FakeAppEnvironment>(dir.path());
        delegate = AppDelegate::make(world->services(), world->windows());
        actions = std::make_unique<LaunchActions>(delegate, nullptr, [this](const std::string& url) {
            delivered.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        if (delegate->setupWindow()) delegate->setupWindow()->closeFromCode();
        if (delegate->preferencesWindowController()) delegate->preferencesWindowController()->close();
        loop->runUntilIdle();
        actions.reset();
        delegate.reset();
        MainLoopTest::TearDown();
    }
    void route() {
        delegate->routeAfterSplash();
        loop->runUntilIdle();
    }
    void handle(Action action, std::vector<std::string> callbacks = {}) {
        LaunchRequest request;
        request.action = action;
        request.callbacks = std::move(callbacks);
        actions->handle(request);
        loop->runUntilIdle();
    }
    // What is on screen: "wizard:<step>", "preferences", both, or nothing.
    std::string shown() {
        std::string out;
        if (delegate->setupWindow() && delegate->setupWindow()->isVisible())
            out += "wizard:" + delegate->setupWizardViewModel()->currentStepKey.get();
        if (delegate->preferencesWindowController() && delegate->preferencesWindowController()->window()->isVisible())
            out += std::string(out.empty() ? "" : " ") + "preferences";
        return out;
    }

    test::TempDir dir;
    std::unique_ptr<test::FakeAppEnvironment> world;
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<LaunchActions> actions;
    std::vector<std::string> delivered;
};

// Each action on a set-up program and on a signed-out one (after Log Out, say).
TEST_F(LaunchActionsTest, EachActionSignedInAndSignedOut) {
    struct Case {
        Action action;
        bool signedIn;
        std::string shown;
        bool recording = false;
        int terminations = 0;
    };
    const Case cases[] = {
        {Action::open, true, "preferences"},
        {Action::preferences, true, "preferences"},
        {Action::setup, true, "wizard:welcome"},
        {Action::toggle, true, "", true},
        {Action::cancel, true, ""},
        {Action::quit, true, "", false, 1},
        // Nothing to dictate with and no Preferences before the set-up: the wizard.
        {Action::open, false, "wizard:oauth"},
        {Action::toggle, false, "wizard:oauth"},
        {Action::preferences, false, "wizard:oauth"},
        {Action::cancel, false, "wizard:oauth"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        world->signedIn = c.signedIn;
        route();
        const std::string name = std::string(LaunchRequest::optionName(c.action)) + (c.signedIn ? " signed in" : " signed out");
        handle(c.action);
        EXPECT_EQ(shown(), c.shown) << name;
        EXPECT_EQ(world->recording.load(), c.recording) << name;
        EXPECT_EQ(world->terminations.load(), c.terminations) << name;
    }
}

// An action that comes before the routing waits for it, and then finds what the routing opened:
// here the wizard at the sign-in step with its message, which a plain start only brings forward.
TEST_F(LaunchActionsTest, AnActionBeforeTheRoutingWaitsAndKeepsTheRoutingsWizard) {
    world->signedIn = false;
    handle(Action::open);
    EXPECT_EQ(shown(), "");
    route();
    EXPECT_EQ(shown(), "wizard:oauth");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), std::optional<std::string>("Your session has expired."));

    // Hidden behind the program's back, the wizard comes back as it was.
    delegate->setupWindow()->hide();
    handle(Action::open);
    EXPECT_EQ(shown(), "wizard:oauth");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), std::optional<std::string>("Your session has expired."));

    // --setup is the tray's Setup: the wizard with no message.
    handle(Action::setup);
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), std::nullopt);
}

TEST_F(LaunchActionsTest, ASetUpProgramDictatesAndCancelsFromTheCommandLine) {
    handle(Action::toggle);  // before the routing: waits for the set-up
    EXPECT_FALSE(world->recording);
    route();
    EXPECT_TRUE(world->recording);
    EXPECT_EQ(delegate->statusIndicatorViewModel()->currentState.get(), StatusState::recording);
    handle(Action::cancel);
    EXPECT_FALSE(world->recording);
    EXPECT_EQ(delegate->statusIndicatorViewModel()->currentState.get(), StatusState::none);
}

// A start with a sign-in callback gives it to the sign-in at once, routed or not, and shows
// nothing of its own: the wizard comes forward when the sign-in completes.
TEST_F(LaunchActionsTest, CallbacksGoToTheSignInAtOnce) {
    world->signedIn = false;
    handle(Action::open, {"zantiqdictation://oauth/callback?state=1"});
    EXPECT_EQ(delivered, std::vector<std::string>{"zantiqdictation://oauth/callback?state=1"});
    route();
    delegate->setupWindow()->hide();
    handle(Action::open, {"zantiqdictation://oauth/callback?state=2"});
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(shown(), "");
}

// A plain start while Preferences is open at another tab brings it forward at that tab.
TEST_F(LaunchActionsTest, APlainStartKeepsThePreferencesTab) {
    route();
    delegate->showPreferences(2, false);
    delegate->preferencesWindowController()->window()->hide();
    handle(Action::open);
    EXPECT_EQ(shown(), "preferences");
    EXPECT_EQ(delegate->preferencesWindowController()->preferencesViewModel()->selectedTab.get(), 2);
    handle(Action::preferences);
    EXPECT_EQ(delegate->preferencesWindowController()->preferencesViewModel()->selectedTab.get(), 0);
}

}  // namespace
}  // namespace zd
