#pragma once

#include <cstdint>
#include <optional>

#include "foundation/oauth_provider.h"
#include "runtime/error.h"
#include "runtime/event_bus.h"
#include "wizard/setup_wizard_services.h"
#include "wizard/wizard_step_content.h"

class QLabel;
class QLayout;
class QPushButton;
class QStackedLayout;

namespace zd {

class ButtonSpinner;
class ConsentNoticeView;

// The sign-in step: Apple and Google buttons, the failure text, or the signed-in panel once a
// refresh token is stored. The sign-in's outcome arrives as the framework's two notifications.
class OAuthView : public WizardStepContent {
public:
    static constexpr const char* expirySentence =
        "It looks like your session has expired. Please sign in again to continue using Zantiq Dictation.";

    // The keyring's message ("The keyring is not available: ...") shows as it is; any other
    // message, the empty one included, shows the expiry sentence. Whether a refresh token is
    // stored is read now, each time the step comes on screen, after a sign-in and after a logout.
    OAuthView(const std::optional<std::string>& errorMessage, SetupWizardServices services, QWidget* parent = nullptr);
    ~OAuthView() override;

    void appear() override;
    void disappear() override;

    void signInWithApple();
    void signInWithGoogle();
    // The Cancel shown beside a provider's spinner: ends that sign-in without an error text.
    void cancelSignIn(OAuthProvider provider);
    void handleSignInError(const Error& error);
    // The text shown for a failed sign-in: why it failed where that is known (no network, nothing
    // at the service's address, the service refused, an answer of another sign-in, the page never
    // finished in the browser).
    static std::string failureText(const Error& error, const std::string& serviceAddress);
    void onAuthenticationSucceeded();
    void onAuthenticationFailed(const std::optional<Error>& error);
    // Signed out while the step is shown: the buttons come back, with the expiry sentence when the
    // logout had a reason (a session the service ended) and without when the user chose it.
    void onUserLoggedOut(const std::optional<Error>& cause);

    // State, as shown.
    bool isAppleSigningIn() const { return isAppleSigningIn_; }
    bool isGoogleSigningIn() const { return isGoogleSigningIn_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool isShowingSignedIn() const { return localHasRefreshToken_; }
    QPushButton* appleButton() const { return appleButton_; }
    QPushButton* googleButton() const { return googleButton_; }
    QPushButton* appleCancelButton() const { return appleCancel_; }
    QPushButton* googleCancelButton() const { return googleCancel_; }
    ConsentNoticeView* consentNotice() const { return consent_; }
    // "Signed in as <e-mail>" once the service has said which account is signed in.
    QString signedInAccountText() const;

private:
    enum class Shown { none, signedIn, buttons };
    // The two pages and the signed-out page's parts, each made by its own part of the constructor.
    QWidget* createSignedInPage(QWidget* parent);
    QWidget* createSignedOutPage(QWidget* parent);
    QLabel* createErrorLabel();
    QLayout* createProviderButtons();
    QPushButton* createCancelButton(const char* objectName);
    void connectControls();
    void signIn(OAuthProvider provider);
    void render();
    void showSignedInAccount();
    void stopObserving();

    bool isAppleSigningIn_ = false;
    bool isGoogleSigningIn_ = false;
    std::uint64_t appleAttempt_ = 0;   // sign-ins started with each button; the last one counts
    std::uint64_t googleAttempt_ = 0;
    // Sign-ins the user cancelled whose failure notification has not arrived yet: that one is
    // expected and shows no error text.
    int cancelsPending_ = 0;
    std::optional<std::string> errorMessage_;
    bool localHasRefreshToken_ = false;
    SetupWizardServices services_;
    bool onScreen_ = false;
    Shown shown_ = Shown::none;
    std::vector<EventBus::Token> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QStackedLayout* stack_;
    QWidget* signedInPage_;
    QLabel* accountLabel_;
    std::uint64_t accountRequest_ = 0;
    QWidget* signedOutPage_;
    QLabel* errorLabel_;
    QPushButton* appleButton_;
    QPushButton* googleButton_;
    QPushButton* appleCancel_;
    QPushButton* googleCancel_;
    ButtonSpinner* appleSpinner_;
    ButtonSpinner* googleSpinner_;
    QLabel* appleIcon_;
    QLabel* googleIcon_;
    ConsentNoticeView* consent_;
};

}  // namespace zd
