/*
 * Tests the remaining wizard steps, each shown alone in a fixture that records what the step asks
 * of the wizard: sign-in and its failure texts, legal links, accessibility, microphone, hotkey and
 * completion. The tests set fields of the wizard fixture, such as a stored token, trust, the
 * microphone status, fn usage or the desktop's hotkeys, before or while a step is shown. They then
 * drive the main loop by hand with settle, runFor and runUntil. Sign-in providers answer on worker
 * threads, so several tests wrap the provider call in CountedCall to learn when every answer has
 * been posted.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include <atomic>
#include <future>

#include "engine/hot_key_manager.h"
#include "platform/google_sign_in.h"
#include "platform/secret_store.h"
#include "runtime/event_bus.h"
#include "service/api_error.h"
#include "service/auth_error.h"
#include "service/service_events.h"
#include "service/service_reachability.h"
#include "ui/hotkey_badge_view.h"
#include "wizard/consent_notice_view.h"
#include "wizard/fn_key_setting_sheet_view.h"
#include "wizard/oauth_view.h"
#include "wizard/setup_accessibility_permission_view.h"
#include "wizard/setup_completion_view.h"
#include "wizard/setup_hotkey_selection_view.h"
#include "wizard/setup_microphone_permission_view.h"
#include "support/row_name.h"
#include "support/wizard_fixture.h"

namespace zd::test {
namespace {

// A step shown on its own, with controls that record what it asks of the wizard.
class StepTest : public WizardTest {
protected:
    // Takes ownership of the view, so the step shown before is destroyed without disappear. The
    // controls record whether Next is on, its action and each move on, and then the view appears
    // and the queues drain.
    template <class View>
    View* show(View* view) {
        shown.reset(view);
        WizardControls controls;
        controls.enableNext = [this](std::function<void()> action) {
            nextEnabled = true;
            nextAction = std::move(action);
        };
        controls.disableNext = [this] {
            nextEnabled = false;
            nextAction = nullptr;
        };
        controls.goToNextStep = [this] { ++movedOn; };
        view->setWizardControls(controls);
        view->show();
        view->appear();
        settle();
        return view;
    }
    void TearDown() override {
        if (shown) shown->disappear();
        shown.reset();
        WizardTest::TearDown();
    }

    // Held through the common step type, so any kind of step view fits.
    std::unique_ptr<WizardStepContent> shown;
};

// The view calls a provider on a worker, and that worker posts the answer to the main queue before
// it lets go of its copy of the call. Counting the copies tells when every answer is on the main
// queue: once none but the test's and the view's own are left.
class CountedCall {
public:
    using Call = std::function<std::expected<void, Error>(OAuthProvider)>;
    // Keeps the call to be counted; the functions handed out by operator() forward to it.
    explicit CountedCall(Call call) : call_(std::move(call)) {}
    Call operator()() const {
        // Each returned function captures a copy of held_, which raises its use count while that
        // function or any copy of it lives. For example, the view's copy alone gives 2 with held_
        // itself, and each worker's copy adds one until it is released.
        return [held = held_, call = call_](OAuthProvider p) { return call(p); };
    }
    // True once no worker holds a copy (the view holds `inView` of them, while it lives).
    bool answered(long inView = 1) const { return held_.use_count() == 1 + inView; }

private:
    // Only the use count matters; the int is never read.
    std::shared_ptr<int> held_ = std::make_shared<int>(0);
    Call call_;
};

// Sign-in

// The keyring's message says what to fix; taking it for an expired session would send the user
// to a sign-in that cannot be kept.
TEST_F(StepTest, SignInShowsTheKeyringsMessageAsItIs) {
    // The message starts with the secret store's prefix; the view must show it whole.
    const std::string keyring = std::string(SecretStore::notAvailableMessage) + "it is locked. Unlock it.";
    EXPECT_EQ(show(new OAuthView(keyring, services()))->errorMessage(), keyring);
}

TEST_F(StepTest, SignInSucceedsOnlyWithAStoredRefreshToken) {
    auto services = this->services();
    // Wraps the fixture's provider call so its copies can be counted.
    CountedCall authorize(services.authorizeWithProvider);
    services.authorizeWithProvider = authorize();
    auto* view = show(new OAuthView(std::string(""), services));
    services.authorizeWithProvider = nullptr;  // the view's copy is the only one left
    // An empty string, unlike nullopt, makes the view show its expiry sentence.
    EXPECT_EQ(view->errorMessage(), std::optional<std::string>(OAuthView::expirySentence));
    EXPECT_FALSE(nextEnabled);

    view->appleButton()->click();
    EXPECT_TRUE(view->isAppleSigningIn());
    EXPECT_FALSE(view->appleButton()->isEnabled());  // until its sign-in ends or is cancelled
    EXPECT_TRUE(view->appleCancelButton()->isVisibleTo(view));
    EXPECT_TRUE(view->googleButton()->isEnabled());
    EXPECT_FALSE(view->googleCancelButton()->isVisibleTo(view));
    EXPECT_EQ(view->errorMessage(), std::nullopt);
    // The provider's answer comes back from its worker.
    ASSERT_TRUE(loop->runUntil([&] { return authorize.answered(); }));
    settle();
    // authorizations counts calls that reached the fixture's provider.
    EXPECT_EQ(authorizations, 1);
    // The provider answered; Apple waits for the outcome's notification.
    EXPECT_TRUE(view->isAppleSigningIn());

    // An outcome without a stored token changes nothing but the error text.
    bus->post(ServiceEvents::authenticationSucceeded);
    settle();
    EXPECT_FALSE(view->isShowingSignedIn());
    EXPECT_FALSE(nextEnabled);

    // Only once a token is stored does the same notification sign the view in.
    refreshTokenStored = true;
    bus->post(ServiceEvents::authenticationSucceeded);
    settle();
    EXPECT_TRUE(view->isShowingSignedIn());
    EXPECT_TRUE(nextEnabled);
    // Which account was signed in, as the service says.
    EXPECT_EQ(view->signedInAccountText().toStdString(), "Signed in as me@example.com");
    pressNext();
    EXPECT_EQ(movedOn, 1);
}

TEST_F(StepTest, SignInFailuresShowTheirTextAndFreeBothButtons) {
    auto* view = show(new OAuthView(std::nullopt, services()));
    EXPECT_EQ(view->errorMessage(), std::nullopt);
    view->googleButton()->click();
    // The fixture's provider succeeds; the loop runs until the answer is back, for at most five
    // seconds.
    loop->runUntil([&] { return !view->isGoogleSigningIn(); }, std::chrono::seconds(5));
    // Google's button is free again as soon as the provider answered.
    EXPECT_FALSE(view->isGoogleSigningIn());
    view->appleButton()->click();
    EXPECT_TRUE(view->isAppleSigningIn());

    // A failure notification ends both sign-ins at once; its reason goes into the text and into
    // the log.
    bus->post(ServiceEvents::authenticationFailed, Error(AuthError::unauthorized()));
    settle();
    EXPECT_EQ(view->errorMessage(), std::optional<std::string>("Authentication failed: the service refused the sign-in "
                                                               "(Unauthorized: Invalid credentials.). Please try again."));
    EXPECT_FALSE(view->isAppleSigningIn());
    EXPECT_FALSE(view->isGoogleSigningIn());
    ASSERT_FALSE(logger->lines().empty());
    EXPECT_EQ(logger->messages().back(), "OAuth error: Unauthorized: Invalid credentials.");

    // Without an error, the text is the bare prefix.
    bus->post(ServiceEvents::authenticationFailed);
    settle();
    EXPECT_EQ(view->errorMessage(), std::optional<std::string>("Authentication failed"));
}

TEST_F(StepTest, ProviderRefusalEndsTheSignInAndSaysSo) {
    // Here the provider itself refuses, and its error alone produces the text.
    authorizeResult = std::unexpected(Error(AuthError::unauthorized()));
    auto* view = show(new OAuthView(std::nullopt, services()));
    view->appleButton()->click();
    ASSERT_TRUE(loop->runUntil([&] { return !view->isAppleSigningIn(); }, std::chrono::seconds(5)));
    EXPECT_EQ(view->errorMessage(), std::optional<std::string>("Authentication failed: the service refused the sign-in "
                                                               "(Unauthorized: Invalid credentials.). Please try again."));

    // A service that is not running is named with its socket and what starts it: a retry alone
    // cannot help.
    const std::string down =
        "The service is not running at /run/user/1000/zd-standin.sock. Start it with this command:\n/src/build/bin/zd-standin";
    // A connection failure carrying its own message: the view wraps the message between its
    // could-not-reach sentence and a request to try again.
    authorizeResult = std::unexpected(Error(NetworkError{NetworkError::couldntConnect, down}));
    view->appleButton()->click();
    ASSERT_TRUE(loop->runUntil([&] { return !view->isAppleSigningIn(); }, std::chrono::seconds(5)));
    EXPECT_EQ(view->errorMessage(),
              std::optional<std::string>("Zantiq Dictation cannot reach its service. " + down + "\nThen try again."));
}

// A double click starts one sign-in, not two (a second would end the first page's listener). The
// user closed the page: Cancel beside the spinner ends the sign-in without a failure text, leaves
// the other provider's sign-in running, and the button works again.
TEST_F(StepTest, ADoubleClickStartsOneSignInAndCancelEndsItQuietly) {
    // Released by cancelSignIn, so the first Google call blocks its worker until Cancel is
    // pressed.
    std::promise<void> cancelled;
    auto cancelledFuture = cancelled.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<int> googleCalls{0};
    bool cancelAnnounced = false;  // on the main thread
    auto services = this->services();
    services.authorizeWithProvider = [&, cancelledFuture](OAuthProvider p) -> std::expected<void, Error> {
        ++calls;
        // Only the first Google call blocks; a later Google call or any Apple call succeeds at
        // once.
        if (p == OAuthProvider::google && ++googleCalls == 1) {
            cancelledFuture.wait();
            // What the framework does with a cancelled provider: it announces the failure too.
            TaskQueue::mainLoop()->post([&] {
                bus->post(ServiceEvents::authenticationFailed, Error(AuthError::userCanceled()));
                cancelAnnounced = true;
            });
            return std::unexpected(Error(AuthError::userCanceled()));
        }
        return {};
    };
    services.cancelSignIn = [&](OAuthProvider p) {
        // Records which provider was cancelled and releases the blocked worker; a second set_value
        // would throw std::future_error, so the test allows one cancel only.
        cancelledSignIns.push_back(p);
        cancelled.set_value();
    };
    CountedCall authorize(services.authorizeWithProvider);
    services.authorizeWithProvider = authorize();
    auto* view = show(new OAuthView(std::nullopt, services));
    services.authorizeWithProvider = nullptr;  // the view's copy is the only one left
    view->googleButton()->click();
    view->signInWithGoogle();  // the second click, queued before the button was disabled
    // The button is disabled by now, and click does nothing on a disabled button.
    view->googleButton()->click();
    view->appleButton()->click();
    // Two calls, one per provider: the repeated requests for Google added none.
    ASSERT_TRUE(loop->runUntil([&] { return calls == 2; }));
    settle();
    ASSERT_TRUE(view->isGoogleSigningIn());
    ASSERT_TRUE(view->googleCancelButton()->isVisibleTo(view));

    // Cancel updates the view at once, before the blocked worker's failure comes back.
    view->googleCancelButton()->click();
    EXPECT_EQ(cancelledSignIns, std::vector<OAuthProvider>{OAuthProvider::google});
    EXPECT_FALSE(view->isGoogleSigningIn());
    EXPECT_FALSE(view->googleCancelButton()->isVisibleTo(view));
    EXPECT_TRUE(view->googleButton()->isEnabled());
    // Both providers answered (Google with the failure the framework announces for a cancel),
    // and the announcement was handled: still no failure text.
    ASSERT_TRUE(loop->runUntil([&] { return authorize.answered() && cancelAnnounced; }));
    settle();
    EXPECT_EQ(calls, 2);  // one Google sign-in, one Apple
    EXPECT_EQ(view->errorMessage(), std::nullopt);
    EXPECT_TRUE(view->isAppleSigningIn());

    // Google's button works again: a third call, which succeeds at once because googleCalls is
    // already past 1.
    view->googleButton()->click();
    EXPECT_TRUE(loop->runUntil([&] { return calls == 3 && authorize.answered(); }));
    settle();
}

TEST_F(StepTest, NoBrowserSaysSoInsteadOfTheRetryText) {
    // The provider reports no browser; that error's own user message replaces the retry text.
    authorizeResult = std::unexpected(Error(NoBrowserError{}));
    auto* view = show(new OAuthView(std::nullopt, services()));
    view->googleButton()->click();
    ASSERT_TRUE(loop->runUntil([&] { return !view->isGoogleSigningIn(); }, std::chrono::seconds(5)));
    EXPECT_EQ(view->errorMessage(), std::optional<std::string>(NoBrowserError{}.userMessage()));
    // The framework announces the same failure; the text stays.
    bus->post(ServiceEvents::authenticationFailed, Error(NoBrowserError{}));
    settle();
    EXPECT_EQ(view->errorMessage(), std::optional<std::string>(NoBrowserError{}.userMessage()));
}

// A failed sign-in says why where that is known; the plain retry text is left for the rest.
TEST(OAuthFailureTextTest, SaysWhyTheSignInFailed) {
    const std::string address = "http://127.0.0.1:8765";
    // Network failures, bare or wrapped in AuthError, give the unreachable text built from the
    // address passed in; a wrong state gives one text from either error type; cancels give the
    // not-completed text; anything else gives the plain retry text.
    const std::pair<Error, std::string> cases[] = {
        {Error(ServiceUnreachableError{address}), ServiceUnreachableError{address}.userMessage()},
        {Error(AuthError::networkError(Error(NetworkError{NetworkError::couldntConnect, "Could not connect to the server."}))),
         ServiceUnreachableError{address}.userMessage()},
        {Error(APIError::noNetworkConnection()),
         "Authentication failed: this computer has no network connection. Connect to a network, then try again."},
        {Error(AuthError::networkConnectivity()),
         "Authentication failed: this computer has no network connection. Connect to a network, then try again."},
        {Error(AuthError::unknown("Invalid state parameter in callback URL")),
         "Authentication failed: the browser's answer did not belong to this sign-in (wrong state). Please try again."},
        {Error(GoogleSignInError{GoogleSignInError::unknown, "The sign-in redirect carried a wrong state."}),
         "Authentication failed: the browser's answer did not belong to this sign-in (wrong state). Please try again."},
        {Error(AuthError::serverError()),
         "Authentication failed: the service refused the sign-in (Server error occurred. Please try again later). "
         "Please try again."},
        {Error(AuthError::userCanceled()),
         "Authentication failed: the sign-in was not completed in the browser (its page was closed or left open too "
         "long). Please try again."},
        {Error(GoogleSignInError{GoogleSignInError::canceled, "The user canceled the sign-in flow."}),
         "Authentication failed: the sign-in was not completed in the browser (its page was closed or left open too "
         "long). Please try again."},
        {Error(AuthError::unknown("Failed to get app UUID")), "Authentication failed. Please try again."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(OAuthView::failureText(error, address), text) << error.plainDescription();
}

// Nothing at the service's address: the step says so with the address, and no provider's page is
// opened.
TEST_F(StepTest, AnUnreachableServiceIsToldBeforeAnyBrowserOpens) {
    // The service check fails first, so no provider is called and Apple's button is free again.
    serviceCheck = std::unexpected(Error(ServiceUnreachableError{"http://127.0.0.1:8765"}));
    auto* view = show(new OAuthView(std::nullopt, services()));
    view->appleButton()->click();
    ASSERT_TRUE(loop->runUntil([&] { return !view->isAppleSigningIn(); }, std::chrono::seconds(5)));
    EXPECT_EQ(view->errorMessage(),
              std::optional<std::string>(ServiceUnreachableError{"http://127.0.0.1:8765"}.userMessage()));
    EXPECT_EQ(authorizations.load(), 0);
    EXPECT_TRUE(view->appleButton()->isEnabled());
}

TEST_F(StepTest, StoredRefreshTokenShowsSignedInAtOnce) {
    // A stored token is enough: the view is signed in without asking any provider.
    refreshTokenStored = true;
    auto* view = show(new OAuthView(std::nullopt, services()));
    EXPECT_TRUE(view->isShowingSignedIn());
    EXPECT_TRUE(nextEnabled);
}

// One row of the logout test: the reason posted with the logout, and the error text expected after
// it.
struct LogoutCase {
    const char* name;
    std::optional<Error> reason;
    std::optional<std::string> message;
};

// gtest prints a parameter through PrintTo; only the row's name is printed.
void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }

class LogoutWhileShownTest : public StepTest, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutWhileShownTest, BringsTheButtonsBackWithTheExpiryOnlyForAReason) {
    const LogoutCase& c = GetParam();
    refreshTokenStored = true;
    auto* view = show(new OAuthView(std::nullopt, services()));
    ASSERT_TRUE(view->isShowingSignedIn());
    ASSERT_TRUE(nextEnabled);
    refreshTokenStored = false;
    // The token is gone before the logout arrives; only a logout that carries a reason brings the
    // expiry sentence.
    bus->post(ServiceEvents::userLoggedOut, c.reason);
    settle();
    EXPECT_FALSE(view->isShowingSignedIn());
    EXPECT_FALSE(nextEnabled);
    EXPECT_EQ(view->errorMessage(), c.message);
}

// Each row's name becomes its test name through rowName.
INSTANTIATE_TEST_SUITE_P(
    Reasons, LogoutWhileShownTest,
    ::testing::Values(LogoutCase{"the user's own", std::nullopt, std::nullopt},
                      LogoutCase{"an ended session", Error(AuthError::unauthorized()), std::string(OAuthView::expirySentence)}),
    [](const auto& info) { return rowName(info.param.name); });

TEST_F(StepTest, LegalLinksFollowTheConfiguration) {
    struct Case {
        std::optional<std::string> website;
        std::optional<ConfigValue> termsSlug;
        const char* expected;
    };
    // A bare host gets https and the default slug; a slug that is not a string, such as 7, falls
    // back to the default; spaces in a slug become %20; a trailing slash adds no second slash.
    const Case cases[] = {
        {"example.test", std::nullopt, "https://example.test/legal/terms-of-service.html"},
        {"http://127.0.0.1:8765", ConfigValue("tos"), "http://127.0.0.1:8765/legal/tos.html"},
        {"https://example.test/", ConfigValue(7), "https://example.test/legal/terms-of-service.html"},
        {"https://example.test", ConfigValue("terms of use"), "https://example.test/legal/terms%20of%20use.html"},
    };
    for (const Case& c : cases) {
        auto cfg = std::make_shared<ConfigManager>();
        if (c.website) cfg->set("website", ConfigValue(*c.website));
        if (c.termsSlug) cfg->set("legal.terms_slug", *c.termsSlug);
        // A notice on this row's config opens its terms page through the fixture's opener, whose
        // last URL is checked.
        ConsentNoticeView notice(cfg, opener);
        notice.openLegalPage(notice.termsSlug());
        EXPECT_EQ(opener->opened().back(), c.expected);
    }
    // With the fixture's own config, the privacy page's URL is built without opening it.
    ConsentNoticeView notice(config, opener);
    EXPECT_EQ(notice.legalPageURL(notice.privacySlug()), "https://example.test/legal/privacy-policy.html");
}

// Accessibility

TEST_F(StepTest, AccessibilityGrantWhileShownEnablesNextAndStartsMonitoringOnce) {
    auto* view = show(new SetupAccessibilityPermissionView(services()));
    EXPECT_FALSE(view->isShowingGranted());
    EXPECT_FALSE(nextEnabled);
    view->settingsButton()->click();
    // The settings button opens the system's accessibility settings once.
    EXPECT_EQ(accessibilitySettingsOpened, 1);

    trusted = true;
    // Trust is seen by polling, so loop time has to pass before the view changes.
    loop->runFor(std::chrono::milliseconds(1100));
    settle();
    EXPECT_TRUE(view->isShowingGranted());
    EXPECT_TRUE(nextEnabled);
    EXPECT_EQ(monitoringStarts, 1);
    // More time brings no second start: monitoring starts once for the grant.
    loop->runFor(std::chrono::seconds(3));
    EXPECT_EQ(monitoringStarts, 1);

    // Trust lost while shown turns Next off and tears monitoring down once.
    trusted = false;
    loop->runFor(std::chrono::seconds(1));
    settle();
    EXPECT_FALSE(view->isShowingGranted());
    EXPECT_FALSE(nextEnabled);
    EXPECT_EQ(teardowns, 1);

    // disappear stops the polling.
    view->disappear();
    EXPECT_FALSE(view->isPolling());
}

TEST_F(StepTest, AccessibilityWithdrawnElsewhereOnlyDisablesNext) {
    trusted = true;
    auto* view = show(new SetupAccessibilityPermissionView(services()));
    EXPECT_TRUE(nextEnabled);
    EXPECT_EQ(monitoringStarts, 1);
    // Trust is lost while the step is hidden; on appearing again the step only turns Next off,
    // with no teardown.
    view->disappear();
    trusted = false;
    loop->runFor(std::chrono::seconds(2));
    view->appear();
    settle();
    EXPECT_FALSE(nextEnabled);
    EXPECT_EQ(teardowns, 0);
}

// Microphone

TEST_F(StepTest, MicrophoneContentFollowsTheStatus) {
    using S = MicrophoneAuthorization::Status;
    struct Case {
        S status;
        bool granted;
        const char* text;
    };
    const Case cases[] = {
        {S::authorized, true, ""},
        {S::denied, false, "Microphone access is currently denied. To use dictation, please enable microphone "
                           "permissions in System Settings."},
        {S::restricted, false, "Microphone access is currently denied. To use dictation, please enable microphone "
                               "permissions in System Settings."},
        {static_cast<S>(7), false, "Unable to determine microphone permission status. Please grant microphone access "
                                   "in System Settings."},
    };
    // The initial status passed in is notDetermined for every row, yet the result follows
    // microphone->current, so the view reads the status itself.
    for (const Case& c : cases) {
        microphone->current = c.status;
        auto* view = show(new SetupMicrophonePermissionView(S::notDetermined, services()));
        EXPECT_EQ(view->isShowingGranted(), c.granted);
        EXPECT_EQ(nextEnabled, c.granted);
        if (!c.granted) {
            EXPECT_EQ(view->explanationText(), c.text);
        }
    }
}

// Where recording needs no permission, the step does not claim that the user granted one: it says
// so and names the microphone that will be heard.
TEST_F(StepTest, MicrophoneWithoutAPermissionSaysWhatHolds) {
    struct Case {
        bool required;
        std::optional<std::string> inUse;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {true, "Desk Mic", "Microphone Access Granted",
         "You have already granted microphone access. You can start dictating immediately."},
        {false, "Desk Mic", "Microphone Ready",
         "No permission is needed to record on this system. The microphone in use is \u201cDesk Mic\u201d."},
        {false, std::nullopt, "Microphone Ready",
         "No permission is needed to record on this system, but no microphone was found. Connect one before you "
         "dictate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        microphone->current = MicrophoneAuthorization::Status::authorized;
        // Whether a permission is required picks the granted title or the ready title; the
        // microphone in use, or its absence, goes into the text.
        microphone->permissionRequired = c.required;
        auto services = this->services();
        services.microphoneInUse = [&c] { return c.inUse; };
        auto* view = show(new SetupMicrophonePermissionView(microphone->current, services));
        EXPECT_TRUE(view->isShowingGranted());
        EXPECT_TRUE(nextEnabled);
        EXPECT_EQ(view->grantedTitle().toStdString(), c.title);
        EXPECT_EQ(view->grantedText().toStdString(), c.text);
    }
}

TEST_F(StepTest, MicrophoneRequestAnswersSwitchTheContent) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        microphone->current = MicrophoneAuthorization::Status::notDetermined;
        microphone->requests.clear();
        auto* view = show(new SetupMicrophonePermissionView(microphone->current, services()));
        EXPECT_FALSE(nextEnabled);
        // The action button asks for permission; the request is recorded with its answer callback.
        view->actionButton()->click();
        ASSERT_EQ(microphone->requests.size(), 1u);
        // The status changes before the answer, so a status read while handling the answer matches
        // it.
        microphone->current = granted ? MicrophoneAuthorization::Status::authorized
                                      : MicrophoneAuthorization::Status::denied;
        // The answer comes from another thread; settle runs its effect on the main queue.
        std::thread([answer = microphone->requests[0], granted] { answer(granted); }).join();
        settle();
        EXPECT_EQ(view->isShowingGranted(), granted);
        EXPECT_EQ(nextEnabled, granted);
    }
}

// Hotkey

TEST_F(StepTest, HotkeyChoiceIsStoredAtOnceAndRestoredNextTime) {
    auto* view = show(new SetupHotkeySelectionView(services()));
    EXPECT_FALSE(nextEnabled);
    EXPECT_EQ(view->selectedPreset(), std::nullopt);
    // Clicking a card stores its preset at once, before Next is pressed.
    view->optionSpaceCard()->click();
    settle();
    EXPECT_TRUE(nextEnabled);
    EXPECT_EQ(hotkeys->getRecordingHotkeyPreset(), SetupHotkeySelectionView::optionSpacePreset());
    view->fnCard()->click();
    settle();
    EXPECT_EQ(hotkeys->getRecordingHotkeyPreset(), SetupHotkeySelectionView::fnKeyPreset());

    // Reset so the check below shows that the new view turns Next on from the stored choice.
    nextEnabled = false;
    auto* again = show(new SetupHotkeySelectionView(services()));
    EXPECT_EQ(again->selectedPreset(), SetupHotkeySelectionView::fnKeyPreset());
    EXPECT_TRUE(nextEnabled);
}

TEST_F(StepTest, HotkeyCardSaysWhenTheDesktopKeepsItsCombination) {
    // The desktop is made to report Alt + Space's preset as its own, so only that card shows its
    // note.
    desktopHotkeys = {SetupHotkeySelectionView::optionSpacePreset()};
    auto* view = show(new SetupHotkeySelectionView(services()));
    EXPECT_FALSE(view->fnNote()->isVisible());
    EXPECT_TRUE(view->optionSpaceNote()->isVisible());
    EXPECT_EQ(view->optionSpaceNote()->text(),
              "Your desktop already uses Alt + Space for itself (often for its window menu), so pressing it would "
              "also open the desktop's own action. Free it in your desktop's keyboard shortcut settings, or use "
              "Right Ctrl.");
    // The desktop let it go: the next outcome of the application's grab takes the note away.
    desktopHotkeys.clear();
    bus->post(HotKeyManager::hotKeyGrabDidChange);
    settle();
    EXPECT_FALSE(view->optionSpaceNote()->isVisible());
}

TEST_F(StepTest, HotkeyNextAsksForTheFnSettingOnlyForTheFnKey) {
    struct Case {
        HotkeyPreset preset;
        int usage;
        bool sheet;
    };
    // fn usage 0 needs no sheet; any other value, -1 included, opens the sheet instead of moving
    // on; other presets never ask.
    const Case cases[] = {
        {SetupHotkeySelectionView::fnKeyPreset(), 0, false},
        {SetupHotkeySelectionView::fnKeyPreset(), 2, true},
        {SetupHotkeySelectionView::fnKeyPreset(), -1, true},
        {SetupHotkeySelectionView::optionSpacePreset(), 3, false},
        {HotkeyPreset(49, 0x100000), 1, false},  // stored elsewhere, matches neither card
    };
    for (const Case& c : cases) {
        // Stored before the view is shown, so the view starts with this preset selected.
        hotkeys->setRecordingHotkeyPreset(c.preset);
        settle();
        fnUsage = c.usage;
        movedOn = 0;
        auto* view = show(new SetupHotkeySelectionView(services()));
        pressNext();
        EXPECT_EQ(view->fnKeySettingSheet() != nullptr, c.sheet);
        EXPECT_EQ(movedOn, c.sheet ? 0 : 1);
    }
}

TEST_F(StepTest, FnSheetConfirmsOnlyOnceTheKeyDoesNothing) {
    // A nonzero fn usage makes the sheet refuse to confirm.
    fnUsage = 1;
    hotkeys->setRecordingHotkeyPreset(SetupHotkeySelectionView::fnKeyPreset());
    settle();
    auto* view = show(new SetupHotkeySelectionView(services()));
    pressNext();
    FnKeySettingSheetView* sheet = view->fnKeySettingSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->instructionText().toStdString(),
              "Change the setting for Press \xF0\x9F\x8C\x90 key to from Change Input Source to Do Nothing");
    sheet->confirmButton()->click();
    EXPECT_TRUE(sheet->showError());
    EXPECT_EQ(sheet->errorMessage().toStdString(),
              "The fn key is still set to \"Change Input Source\". Please set it to \"Do Nothing\" to enable the fn "
              "key for recording.");
    EXPECT_EQ(movedOn, 0);
    // Once the setting reads 0, the same button confirms and the wizard moves on.
    fnUsage = 0;
    sheet->confirmButton()->click();
    EXPECT_FALSE(sheet->showError());
    EXPECT_EQ(movedOn, 1);
}

TEST_F(StepTest, FnSettingNames) {
    // Known values map to names; any other value shows its number in the text.
    EXPECT_EQ(FnKeySettingSheetView::settingDisplayText(0), "Do Nothing");
    EXPECT_EQ(FnKeySettingSheetView::settingDisplayText(2), "Show Emoji & Symbols");
    EXPECT_EQ(FnKeySettingSheetView::settingDisplayText(3).toStdString(),
              "Start Dictation (Press \xF0\x9F\x8C\x90 Twice)");
    EXPECT_EQ(FnKeySettingSheetView::settingDisplayText(-1), "Unknown Setting (-1)");
    EXPECT_EQ(FnKeySettingSheetView::settingDisplayText(7), "Unknown Setting (7)");
}

// Badge and completion

TEST_F(StepTest, LiveBadgeFollowsTheRecordingHotkey) {
    // A badge without fixed text follows the hotkey store; a badge given fixed text keeps it.
    HotkeyBadgeView live({}, std::nullopt, hotkeys);
    HotkeyBadgeView fixed({}, QString("fn"), hotkeys);
    live.show();
    fixed.show();
    settle();
    EXPECT_EQ(live.text(), "Not Set");
    // The change is announced from the service's queue through the main queue.
    hotkeys->setRecordingHotkeyPreset(SetupHotkeySelectionView::optionSpacePreset());
    EXPECT_TRUE(loop->runUntil([&] { return live.text() == "Alt + Space"; }));
    EXPECT_EQ(fixed.text(), "fn");
    hotkeys->clearRecordingHotkeyPreset();
    EXPECT_TRUE(loop->runUntil([&] { return live.text() == "Not Set"; }));
}

TEST_F(StepTest, CompletionModesSwitchTheCard) {
    using M = SetupCompletionView::DictationMode;
    auto* view = show(new SetupCompletionView(M::dictation, services()));
    EXPECT_EQ(view->shownCardHeader(), "How to Dictate");
    // Switching the mode builds a new steps view rather than changing the old one.
    QWidget* first = view->stepsView();
    view->modeButton(M::smartMode)->click();
    EXPECT_EQ(view->selectedMode(), M::smartMode);
    EXPECT_EQ(view->shownCardHeader(), "How to Use Smart Mode");
    EXPECT_NE(view->stepsView(), first);
    EXPECT_TRUE(view->modeButton(M::smartMode)->property("selected").toBool());
    EXPECT_FALSE(view->modeButton(M::dictation)->property("selected").toBool());
    // fromRawValue matches the raw text exactly; other casing gives nullopt.
    EXPECT_EQ(SetupCompletionView::fromRawValue("Edit Mode"), M::editMode);
    EXPECT_EQ(SetupCompletionView::fromRawValue("edit mode"), std::nullopt);
}

}  // namespace
}  // namespace zd::test
