/*
 * Tests drive a SetupWizardView through its SetupWizardViewModel. Each test builds a view model
 * with a starting step key and an optional message, wraps it in a view with the fixture's
 * services, shows it, and calls settle() so queued events run before any check. Steps change
 * through updateCurrentStep, the Next and Back buttons, or goToNextStep and goToPreviousStep.
 * Fixture state such as refreshTokenStored or microphone->current is set before a step comes on
 * screen, so the step reads the value the test wants.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "runtime/event_bus.h"
#include "service/service_events.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "wizard/oauth_view.h"
#include "wizard/setup_model_preset_view.h"
#include "wizard/setup_wizard_view.h"
#include "support/wizard_fixture.h"

namespace zd::test {
namespace {

class SetupWizardViewTest : public WizardTest {
protected:
    // Each call replaces viewModel, so later updateCurrentStep calls reach only the most recently
    // opened wizard, even while an earlier view is still alive.
    std::unique_ptr<SetupWizardView> open(const std::string& key, std::optional<std::string> message = std::nullopt) {
        viewModel = std::make_shared<SetupWizardViewModel>(key, message);
        auto view = std::make_unique<SetupWizardView>(viewModel, services());
        view->resize(800, 600);
        view->show();
        // Settling before returning lets the first step come on screen and set its Next state
        // before the test looks.
        settle();
        return view;
    }
    // Shared with the view, so tests steer the wizard by updating this model instead of calling
    // the view.
    std::shared_ptr<SetupWizardViewModel> viewModel;
};

TEST_F(SetupWizardViewTest, SevenStepsInOrderWithTheirChrome) {
    auto view = open("welcome");
    std::vector<std::string> keys;
    for (const auto& step : view->steps()) keys.push_back(step.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"welcome", "oauth", "accessibility", "microphone", "hotkey", "model",
                                              "complete"}));
    struct Case {
        const char* key;
        std::optional<std::pair<int, int>> progress;
        bool back;
        const char* button;
    };
    // Progress counts only the five middle steps, from 0 to 4 out of 5. Welcome and complete show
    // no progress, Back appears on every step but the first, and the last step's button reads
    // Finish.
    const Case cases[] = {
        {"welcome", std::nullopt, false, "Next"},
        {"oauth", std::pair{0, 5}, true, "Next"},
        {"accessibility", std::pair{1, 5}, true, "Next"},
        {"microphone", std::pair{2, 5}, true, "Next"},
        {"hotkey", std::pair{3, 5}, true, "Next"},
        {"model", std::pair{4, 5}, true, "Next"},
        {"complete", std::nullopt, true, "Finish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        viewModel->updateCurrentStep(c.key);
        settle();
        EXPECT_EQ(view->currentStep().key, c.key);
        EXPECT_EQ(view->progress(), c.progress);
        EXPECT_EQ(view->isBackButtonShown(), c.back);
        EXPECT_EQ(view->nextButtonTitle(), c.button);
    }
}

TEST_F(SetupWizardViewTest, StartsAtTheViewModelsKeyOrTheFirstStep) {
    EXPECT_EQ(open("hotkey")->currentStep().key, "hotkey");
    // A key that matches no step falls back to the first step, welcome.
    EXPECT_EQ(open("nowhere")->currentStep().key, "welcome");
}

TEST_F(SetupWizardViewTest, ValidStepsKeepNextEnabledAfterDisableNext) {
    auto view = open("welcome");
    // Calling disableNext on welcome still leaves Next enabled, because this step has nothing for
    // the user to complete.
    view->disableNext();
    EXPECT_TRUE(view->isNextButtonEnabled());
    view->handleNextButton();
    settle();
    EXPECT_EQ(view->currentStep().key, "oauth");
    // Signed out: the sign-in step disables Next when its buttons come on screen.
    EXPECT_FALSE(view->isNextButtonEnabled());
}

TEST_F(SetupWizardViewTest, NextRunsTheStepsActionInsteadOfMoving) {
    auto view = open("oauth");
    int runs = 0;
    // With an action set, clicking Next runs the action and leaves the wizard on the same step.
    view->enableNext([&] { ++runs; });
    view->nextButton()->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(view->currentStep().key, "oauth");
    // Back keeps the action until the earlier step sets its own state.
    view->backButton()->click();
    settle();
    EXPECT_EQ(view->currentStep().key, "welcome");
    // Welcome never replaced the action, so Next runs it a second time instead of moving on.
    view->handleNextButton();
    EXPECT_EQ(runs, 2);
}

TEST_F(SetupWizardViewTest, EveryStepAssignmentMovesTheWizardAndAMessageDoesNot) {
    trusted = true;
    auto view = open("accessibility");
    viewModel->updateCurrentStep("model");
    settle();
    EXPECT_EQ(view->currentStep().key, "model");
    view->goToNextStep();
    settle();
    EXPECT_EQ(view->currentStep().key, "complete");
    // A new message leaves the user where they are.
    viewModel->updateErrorMessage(std::string("again"));
    settle();
    EXPECT_EQ(view->currentStep().key, "complete");
    // Asking for the same step again does move back to it.
    viewModel->updateCurrentStep("model");
    settle();
    EXPECT_EQ(view->currentStep().key, "model");
    // A key that no step has leaves the wizard where it is.
    viewModel->updateCurrentStep("nowhere");
    settle();
    EXPECT_EQ(view->currentStep().key, "model");
}

TEST_F(SetupWizardViewTest, StepsTakeTheViewModelsMessageWhenTheyComeOnScreen) {
    // A message given at construction reaches the language step when that step comes on screen.
    auto view = open("model", std::string("You need to select a language to continue using Zantiq Dictation"));
    auto* model = dynamic_cast<SetupModelPresetView*>(view->currentContent());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->errorMessage(), "You need to select a language to continue using Zantiq Dictation");

    // A wizard opened without a message is sent to sign in with a reason, as after an ended session.
    auto plain = open("welcome");
    viewModel->updateCurrentStep("oauth");
    // The sign-in step does not show this raw text. It shows OAuthView::expirySentence in its
    // place.
    viewModel->updateErrorMessage(std::string("Unauthorized: Invalid credentials."));
    settle();
    ASSERT_EQ(plain->currentStep().key, "oauth");
    auto* signIn = dynamic_cast<OAuthView*>(plain->currentContent());
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->errorMessage(), std::optional<std::string>(OAuthView::expirySentence));
}

TEST_F(SetupWizardViewTest, DeliberateLogoutOpensSignInWithoutTheExpirySentence) {
    // With the logged-out message, the sign-in step shows no error at all, and the language step
    // later shows an empty string.
    auto view = open("oauth", std::string(SetupWizardViewModel::loggedOutMessage));
    auto* signIn = dynamic_cast<OAuthView*>(view->currentContent());
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->errorMessage(), std::nullopt);
    // Nor does the language step show it as a failure.
    viewModel->updateCurrentStep("model");
    settle();
    auto* model = dynamic_cast<SetupModelPresetView*>(view->currentContent());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->errorMessage(), "");
}

TEST_F(SetupWizardViewTest, SignInStepReadsTheKeychainEachTimeItComesOnScreen) {
    // Signed in when the window opened, then logged out while the wizard stayed open.
    refreshTokenStored = true;
    auto view = open("welcome");
    // The flag is cleared after the view opens, so the check proves that the step reads stored
    // credentials when it comes on screen, not when the view is built.
    refreshTokenStored = false;
    viewModel->updateCurrentStep("oauth");
    settle();
    auto* signIn = dynamic_cast<OAuthView*>(view->currentContent());
    ASSERT_NE(signIn, nullptr);
    EXPECT_FALSE(signIn->isShowingSignedIn());
    EXPECT_FALSE(view->isNextButtonEnabled());

    // Signed in on the step, on to the next, and back: still signed in.
    refreshTokenStored = true;
    // The success event on the bus is what enables Next on the sign-in step.
    bus->post(ServiceEvents::authenticationSucceeded);
    settle();
    ASSERT_TRUE(view->isNextButtonEnabled());
    view->handleNextButton();
    settle();
    EXPECT_EQ(view->currentStep().key, "accessibility");
    view->goToPreviousStep();
    settle();
    signIn = dynamic_cast<OAuthView*>(view->currentContent());
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isShowingSignedIn());
    EXPECT_TRUE(view->isNextButtonEnabled());
}

TEST_F(SetupWizardViewTest, FinishClosesOnlyTheWindowThatHoldsThisWizard) {
    viewModel = std::make_shared<SetupWizardViewModel>("complete");
    QWidget host;
    QWidget other;
    // The host widget is the parent, so Qt deletes the view along with host. The view's hosting
    // window is host, not other.
    auto* view = new SetupWizardView(viewModel, services(), &host);
    host.show();
    other.show();
    settle();
    EXPECT_TRUE(view->isNextButtonEnabled());
    EXPECT_TRUE(view->isHostingWindow(&host));
    EXPECT_FALSE(view->isHostingWindow(&other));
    // On the complete step, Next acts as Finish and hides only the window that holds the wizard.
    view->nextButton()->click();
    EXPECT_FALSE(host.isVisible());
    EXPECT_TRUE(other.isVisible());
}

TEST_F(SetupWizardViewTest, FinishWithoutAHostingWindowClosesNothing) {
    int completions = 0;
    viewModel = std::make_shared<SetupWizardViewModel>("complete");
    // The key "complete" matches no step here, so the wizard starts at its only step. That step is
    // also the last, so Next calls the completion callback once. With no hosting window, the view
    // stays visible.
    StepWizardView view(
        {SetupWizardView::makeWelcomeStep()}, viewModel, [&] { ++completions; });
    view.show();
    settle();
    view.handleNextButton();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(view.isVisible());
}

TEST_F(SetupWizardViewTest, MicrophoneStepStartsGrantedWhenAccessIsThere) {
    // Access is set as authorized before the view opens, so the step enables Next at once and Next
    // advances to hotkey.
    microphone->current = MicrophoneAuthorization::Status::authorized;
    auto view = open("microphone");
    EXPECT_TRUE(view->isNextButtonEnabled());
    view->handleNextButton();
    settle();
    EXPECT_EQ(view->currentStep().key, "hotkey");
}

}  // namespace
}  // namespace zd::test
