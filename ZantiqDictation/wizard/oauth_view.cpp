#include "wizard/oauth_view.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "foundation/logger_protocol.h"
#include "platform/google_sign_in.h"
#include "platform/secret_store.h"
#include "platform/url_launcher.h"
#include "service/api_error.h"
#include "service/auth_error.h"
#include "service/service_reachability.h"
#include "service/service_events.h"
#include "ui/theme.h"
#include "ui/button_spinner.h"
#include "ui/success_state_view.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"
#include "ui/wizard_step_header_view.h"
#include "wizard/consent_notice_view.h"

namespace zd {

namespace {
// The providers' own button colours (their brand rules fix them, whatever the desktop's theme).
const QColor kAppleDark(Qt::black);
const QColor kAppleLight(Qt::white);
const QColor kGoogleFill(242, 242, 242);
const QColor kGoogleOutline(116, 119, 117);
const QColor kGoogleText(Qt::black);

QPushButton* providerButton(const QString& text, const QString& style, const QColor& textColor, QLabel** icon,
                            ButtonSpinner** spinner, const QPixmap& iconPixmap, const QColor& spinnerColor,
                            QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setAccessibleName(text);  // its text is drawn by the label inside
    button->setFixedSize(Theme::px(220), Theme::px(44));
    button->setStyleSheet(style);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    *spinner = new ButtonSpinner(spinnerColor, 16, button);
    row->addWidget(*spinner);
    *icon = new QLabel(button);
    (*icon)->setPixmap(iconPixmap);
    row->addWidget(*icon);
    auto* label = new QLabel(text, button);
    label->setStyleSheet("background: transparent; border: none;");
    Theme::setTextColor(label, textColor);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    (*icon)->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    row->addStretch(1);
    return button;
}
}  // namespace

OAuthView::OAuthView(const std::optional<std::string>& errorMessage, SetupWizardServices services, QWidget* parent)
    : WizardStepContent(parent), services_(std::move(services)) {
    localHasRefreshToken_ = services_.hasRefreshToken();
    // The keyring's message says what to fix before any sign-in can be kept; every other message
    // means the session has expired.
    if (errorMessage)
        errorMessage_ = errorMessage->starts_with(SecretStore::notAvailableMessage) ? *errorMessage : expirySentence;

    auto* box = addStepBox(this, 300);
    stack_ = new QStackedLayout(box);
    stack_->addWidget(createSignedInPage(box));
    stack_->addWidget(createSignedOutPage(box));
    connectControls();
    render();
}

QWidget* OAuthView::createSignedInPage(QWidget* parent) {
    signedInPage_ = new QWidget(parent);
    auto* signedInLayout = new QVBoxLayout(signedInPage_);
    signedInLayout->addStretch(1);
    signedInLayout->addWidget(new SuccessStateView("You're Signed In", "Zantiq Dictation has your credentials stored.",
                                                   "checkmark.circle.fill", Theme::color(Theme::Role::accent), 60,
                                                   signedInPage_));
    // Which account: a sign-in that ended in someone else's account shows it here.
    accountLabel_ = new QLabel(signedInPage_);
    accountLabel_->setObjectName("signedInAccount");
    accountLabel_->setTextFormat(Qt::PlainText);
    accountLabel_->setFont(Theme::font(TextStyle::callout));
    accountLabel_->setAlignment(Qt::AlignCenter);
    accountLabel_->setWordWrap(true);
    accountLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    signedInLayout->addWidget(accountLabel_);
    signedInLayout->addStretch(1);
    return signedInPage_;
}

QWidget* OAuthView::createSignedOutPage(QWidget* parent) {
    signedOutPage_ = new QWidget(parent);
    auto* column = new QVBoxLayout(signedOutPage_);
    column->addStretch(1);
    column->addWidget(new WizardStepHeaderView("Sign In to Continue",
                                               QString("Use Apple or Google to sign in and start using Zantiq Dictation."),
                                               Theme::font(TextStyle::largeTitle),
                                               Theme::font(TextStyle::title3), 16, 12, signedOutPage_));
    column->addWidget(createErrorLabel());
    column->addLayout(createProviderButtons());
    consent_ = new ConsentNoticeView(services_.config, services_.urlOpener, signedOutPage_);
    consent_->setContentsMargins(Theme::px(40), Theme::px(24), Theme::px(40), 0);
    column->addWidget(consent_);
    column->addStretch(1);
    return signedOutPage_;
}

QLabel* OAuthView::createErrorLabel() {
    errorLabel_ = new QLabel(signedOutPage_);
    errorLabel_->setObjectName("signInError");
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setFont(Theme::font(TextStyle::callout));
    Theme::setTextColor(errorLabel_, Theme::Role::error);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->setContentsMargins(Theme::px(20), 0, Theme::px(20), Theme::px(8));
    // Room for two lines of message at all times: a message that comes or goes does not move the
    // buttons under it.
    errorLabel_->setMinimumHeight(2 * errorLabel_->fontMetrics().lineSpacing() + Theme::px(8));
    return errorLabel_;
}

QLayout* OAuthView::createProviderButtons() {
    // Apple: black on white in the light scheme (the desktop's palette decides), white on black in
    // the dark one; Google: dark label on light grey with a thin outline in the light scheme.
    const bool dark = Theme::isDark(palette());
    const QColor appleFill = dark ? kAppleLight : kAppleDark;
    const QColor appleText = dark ? kAppleDark : kAppleLight;
    const QString radius = QString::number(Theme::px(8));
    const QString appleStyle =
        QString("QPushButton { background: %1; border: none; border-radius: %2px; }").arg(appleFill.name(), radius);
    const QString googleStyle = QString("QPushButton { background: %1; border-radius: %2px; border: %3; }")
                                    .arg(kGoogleFill.name(), radius,
                                         dark ? QString("none") : QString("1px solid %1").arg(kGoogleOutline.name()));
    // The Apple mark as tall as the Google "G" beside it (the picture of the G has room around it).
    appleButton_ = providerButton(tr("Continue with Apple"), appleStyle, appleText, &appleIcon_, &appleSpinner_,
                                  SymbolIcon::pixmap("applelogo", appleText, Theme::px(20)), appleText, signedOutPage_);
    appleButton_->setObjectName("appleSignInButton");
    const int google = Theme::px(24);
    googleButton_ = providerButton(tr("Continue with Google"), googleStyle, kGoogleText, &googleIcon_, &googleSpinner_,
                                   QIcon(":/images/GoogleIcon.svg").pixmap(QSize(google, google), devicePixelRatio()),
                                   kGoogleText, signedOutPage_);
    googleButton_->setObjectName("googleSignInButton");
    // Each button with a Cancel beside it while its sign-in runs (a page closed in the browser
    // leaves no other way out); an equal space on the other side keeps the button centred.
    appleCancel_ = createCancelButton("appleSignInCancel");
    googleCancel_ = createCancelButton("googleSignInCancel");
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(Theme::px(16));
    for (auto [button, cancel] : {std::pair{appleButton_, appleCancel_}, std::pair{googleButton_, googleCancel_}}) {
        auto* row = new QHBoxLayout;
        row->setSpacing(Theme::px(8));
        row->addStretch(1);
        row->addSpacing(cancel->sizeHint().width() + row->spacing());
        row->addWidget(button);
        row->addWidget(cancel);
        row->addStretch(1);
        buttons->addLayout(row);
    }
    return buttons;
}

QPushButton* OAuthView::createCancelButton(const char* objectName) {
    auto* cancel = new QPushButton(tr("Cancel"), signedOutPage_);
    cancel->setObjectName(objectName);
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setFont(Theme::font(TextStyle::callout));
    Theme::setTextColor(cancel, Theme::Role::accent);
    QSizePolicy policy = cancel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    cancel->setSizePolicy(policy);
    return cancel;
}

void OAuthView::connectControls() {
    connect(appleButton_, &QPushButton::clicked, this, [this] { signInWithApple(); });
    connect(googleButton_, &QPushButton::clicked, this, [this] { signInWithGoogle(); });
    connect(appleCancel_, &QPushButton::clicked, this, [this] { cancelSignIn(OAuthProvider::apple); });
    connect(googleCancel_, &QPushButton::clicked, this, [this] { cancelSignIn(OAuthProvider::google); });
}

OAuthView::~OAuthView() {
    *alive_ = false;
    stopObserving();
}

void OAuthView::appear() {
    onScreen_ = true;
    shown_ = Shown::none;  // the content comes on screen anew
    // The keychain may have changed while the step was away (a sign-in, a logout elsewhere).
    localHasRefreshToken_ = services_.hasRefreshToken();
    auto& bus = *services_.bus;
    auto alive = alive_;
    observers_.push_back(bus.observe(ServiceEvents::authenticationSucceeded, TaskQueue::mainLoop(),
                                     [this, alive](const std::optional<OAuthProvider>&) {
                                         if (*alive && onScreen_) onAuthenticationSucceeded();
                                     }));
    observers_.push_back(bus.observe(ServiceEvents::authenticationFailed, TaskQueue::mainLoop(),
                                     [this, alive](const std::optional<Error>& error) {
                                         if (*alive && onScreen_) onAuthenticationFailed(error);
                                     }));
    observers_.push_back(bus.observe(ServiceEvents::userLoggedOut, TaskQueue::mainLoop(),
                                     [this, alive](const std::optional<Error>& cause) {
                                         if (*alive && onScreen_) onUserLoggedOut(cause);
                                     }));
    render();
}

void OAuthView::disappear() {
    onScreen_ = false;
    stopObserving();
}

void OAuthView::stopObserving() {
    for (auto& token : observers_) services_.bus->remove(token);
    observers_.clear();
}

void OAuthView::signInWithApple() { signIn(OAuthProvider::apple); }
void OAuthView::signInWithGoogle() { signIn(OAuthProvider::google); }

void OAuthView::signIn(OAuthProvider provider) {
    const bool apple = provider == OAuthProvider::apple;
    // A second press while the browser opens (a double click) would start a second page and end
    // the first: the button is disabled while its sign-in runs, and this ignores a press that was
    // queued before it was.
    if (apple ? isAppleSigningIn_ : isGoogleSigningIn_) return;
    (apple ? isAppleSigningIn_ : isGoogleSigningIn_) = true;
    // Only the newest sign-in's answer counts here (an earlier one was cancelled).
    const std::uint64_t attempt = ++(apple ? appleAttempt_ : googleAttempt_);
    errorMessage_.reset();
    render();
    auto alive = alive_;
    auto authorize = services_.authorizeWithProvider;
    // The provider's sign-in blocks (browser, loopback redirect): wait for it off the main queue.
    auto checkService = services_.checkService;
    TaskQueue::workerPool()->post([this, alive, checkService, authorize, provider, apple, attempt] {
        // Nothing at the service's address: say so here instead of sending the browser to a page
        // that cannot load.
        auto result = checkService ? checkService() : std::expected<void, Error>{};
        if (result) result = authorize(provider);
        TaskQueue::mainLoop()->post([this, alive, result = std::move(result), apple, attempt] {
            if (!*alive || attempt != (apple ? appleAttempt_ : googleAttempt_)) return;
            if (!result) {
                handleSignInError(result.error());
                (apple ? isAppleSigningIn_ : isGoogleSigningIn_) = false;
            } else if (!apple) {
                // Google's button is free again at once; Apple's waits for the outcome.
                isGoogleSigningIn_ = false;
            }
            render();
        });
    });
}

void OAuthView::cancelSignIn(OAuthProvider provider) {
    const bool apple = provider == OAuthProvider::apple;
    if (!(apple ? isAppleSigningIn_ : isGoogleSigningIn_)) return;
    (apple ? isAppleSigningIn_ : isGoogleSigningIn_) = false;
    ++(apple ? appleAttempt_ : googleAttempt_);  // its answer no longer counts
    ++cancelsPending_;
    render();
    services_.cancelSignIn(provider);
}

namespace {
bool isCancellation(const Error& error) {
    if (const auto* auth = error.as<AuthError>()) return auth->kind() == AuthError::Kind::userCanceled;
    if (const auto* google = error.as<GoogleSignInError>()) return google->code == GoogleSignInError::canceled;
    return false;
}
}  // namespace

void OAuthView::handleSignInError(const Error& error) {
    services_.logger->error("OAuth error: " + error.userMessage());
    errorMessage_ = failureText(error, services_.config ? ServiceReachability::serviceAddress(*services_.config) : "");
    render();
}

std::string OAuthView::failureText(const Error& error, const std::string& serviceAddress) {
    // Where a retry alone cannot help, the text says what is missing.
    if (error.is<NoBrowserError>() || error.is<ServiceUnreachableError>()) return error.userMessage();
    if (ServiceReachability::meansUnreachable(error))
        return ServiceReachability::unreachable(serviceAddress, error).userMessage();
    const auto* auth = error.as<AuthError>();
    const auto* api = error.as<APIError>();
    const auto* google = error.as<GoogleSignInError>();
    const auto authIs = [auth](AuthError::Kind kind) { return auth && auth->kind() == kind; };
    if ((api && api->kind() == APIError::Kind::noNetworkConnection) || authIs(AuthError::Kind::networkConnectivity))
        return "Authentication failed: this computer has no network connection. Connect to a network, then try again.";
    if (authIs(AuthError::Kind::networkTimeout))
        return "Authentication failed: the service did not answer in time. Please try again.";
    if (authIs(AuthError::Kind::userCanceled) || (google && google->code == GoogleSignInError::canceled))
        return "Authentication failed: the sign-in was not completed in the browser (its page was closed or left "
               "open too long). Please try again.";
    const std::string message = auth ? auth->message() : google ? google->message : std::string();
    if (message.find("state") != std::string::npos)
        return "Authentication failed: the browser's answer did not belong to this sign-in (wrong state). Please try again.";
    if (authIs(AuthError::Kind::unauthorized) || authIs(AuthError::Kind::serverError) ||
        authIs(AuthError::Kind::rateLimitExceeded) || (api && api->kind() == APIError::Kind::httpError) ||
        message == "API resource not found")
        return "Authentication failed: the service refused the sign-in (" + error.userMessage() +
               "). Please try again.";
    return "Authentication failed. Please try again.";
}

void OAuthView::onAuthenticationSucceeded() {
    errorMessage_.reset();
    localHasRefreshToken_ = services_.hasRefreshToken();
    if (localHasRefreshToken_) {
        auto controls = wizardControls();
        controls.enableNext([controls] { controls.goToNextStep(); });
    }
    render();
}

void OAuthView::onAuthenticationFailed(const std::optional<Error>& error) {
    if (cancelsPending_ > 0 && error && isCancellation(*error)) {
        // The end of a sign-in the user cancelled here: nothing failed, and the other provider's
        // sign-in, if one runs, goes on.
        --cancelsPending_;
        return;
    }
    if (error)
        handleSignInError(*error);
    else
        errorMessage_ = "Authentication failed";
    isAppleSigningIn_ = false;
    isGoogleSigningIn_ = false;
    render();
}

void OAuthView::onUserLoggedOut(const std::optional<Error>& cause) {
    localHasRefreshToken_ = services_.hasRefreshToken();
    if (cause)
        errorMessage_ = expirySentence;
    else
        errorMessage_.reset();
    render();
}

void OAuthView::render() {
    errorLabel_->setText(errorMessage_ ? QString::fromStdString(*errorMessage_) : QString());
    // A button is disabled while its sign-in runs; its Cancel is the way out.
    appleButton_->setEnabled(!isAppleSigningIn_);
    googleButton_->setEnabled(!isGoogleSigningIn_);
    appleCancel_->setVisible(isAppleSigningIn_);
    googleCancel_->setVisible(isGoogleSigningIn_);
    appleSpinner_->setVisible(isAppleSigningIn_);
    appleIcon_->setVisible(!isAppleSigningIn_);
    googleSpinner_->setVisible(isGoogleSigningIn_);
    googleIcon_->setVisible(!isGoogleSigningIn_);

    const Shown now = localHasRefreshToken_ ? Shown::signedIn : Shown::buttons;
    stack_->setCurrentWidget(now == Shown::signedIn ? signedInPage_ : signedOutPage_);
    if (!onScreen_ || now == shown_) return;
    shown_ = now;
    // What each content does when it comes on screen.
    auto controls = wizardControls();
    if (now == Shown::signedIn) {
        controls.enableNext([controls] { controls.goToNextStep(); });
        showSignedInAccount();
    } else {
        controls.disableNext();
    }
}

QString OAuthView::signedInAccountText() const { return accountLabel_->text(); }

void OAuthView::showSignedInAccount() {
    accountLabel_->clear();
    if (!services_.fetchSignedInAccount) return;
    auto alive = alive_;
    const std::uint64_t asked = ++accountRequest_;
    services_.fetchSignedInAccount([this, alive, asked](std::optional<std::string> email) {
        TaskQueue::mainLoop()->post([this, alive, asked, email = std::move(email)] {
            if (!*alive || asked != accountRequest_ || !localHasRefreshToken_) return;
            accountLabel_->setText(email ? tr("Signed in as %1").arg(QString::fromStdString(*email)) : QString());
        });
    });
}

}  // namespace zd
