/*
 * Shows the setup wizard's window for the application delegate and takes it down again.
 * showSetupWizard and showModelSetup post to the main loop, so presentSetupWindow runs there when
 * reached through them. It creates or updates the shared view model and builds the window once,
 * with its close hooks and two authentication observers. Then it refreshes the close button and
 * raises the window. A close request lets the window go only when isSetupComplete holds; otherwise
 * it offers to quit. windowWillClose undoes what presentSetupWindow set up.
 */
#include "shell/app_delegate.h"
#include "platform/settings.h"
#include "shell/startup_route.h"
#include "foundation/oauth_provider.h"
#include "windows/account_preferences_view.h"

#include <QWidget>

#include "service/service_events.h"
#include "shell/window_activator.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "wizard/setup_wizard_view.h"

namespace zd {

// ---------------------------------------------------------------------------------------------
// Setup window

void AppDelegate::showSetupWizard(std::optional<std::string> step, std::optional<std::string> error) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The step and error are moved into the task, and the weak pointer lets a delegate destroyed
    // before the task runs skip it.
    TaskQueue::mainLoop()->post([weak, step = std::move(step), error = std::move(error)] {
        if (auto self = weak.lock()) self->presentSetupWindow(step, error);
    });
}

void AppDelegate::showModelSetup(std::string error) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    TaskQueue::mainLoop()->post([weak, error = std::move(error)] {
        // Goes through showSetupWizard, which posts once more, so the window is presented a
        // further turn later, with the step set to "model".
        if (auto self = weak.lock()) self->showSetupWizard(std::string("model"), error);
    });
}

void AppDelegate::presentSetupWindow(std::optional<std::string> step, std::optional<std::string> error) {
    if (!setupWizardViewModel_) {
        // On the first call the view model starts at the given step, or at "welcome" when none is
        // given.
        setupWizardViewModel_ = std::make_shared<SetupWizardViewModel>(step.value_or("welcome"), error);
    } else {
        if (step) setupWizardViewModel_->updateCurrentStep(*step);
        // The step changes only when one is passed, but the error is handed on every call, empty
        // or not.
        setupWizardViewModel_->updateErrorMessage(error);
    }
    // The window and its hooks are built only once; later calls only update the model and bring
    // the window forward.
    if (!setupWindow_) {
        setActivationPolicy(ActivationPolicy::Value::regular);
        setupWindow_ = std::make_unique<HostedWindow>("Zantiq Dictation Setup", QSize(800, 600), false,
                                                      windows_.floatingWindows);
        setupWindow_->setObjectName("SetupWindow");
        // The text lambda captures its own shared copy of the model, so it keeps the model alive
        // after windowWillClose resets setupWizardViewModel_.
        auto model = setupWizardViewModel_;
        if (windows_.windowContents) {
            setupWindow_->setContentWidget(
                makeSetupWizardView(model, windows_.wizard ? windows_.wizard() : SetupWizardServices{}));
        } else {
            // Without window contents the window shows the model's state as text: "Setup step: "
            // and the step key, then, when there is an error message, a blank line and the
            // message.
            setupWindow_->host(*model, [model] {
                QString text = "Setup step: " + QString::fromStdString(model->currentStepKey.get());
                if (auto message = model->errorMessage.get()) text += "\n\n" + QString::fromStdString(*message);
                return text;
            });
        }
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        // The raw pointer is captured now so windowWillClose can tell this window from any later
        // one that setupWindow_ may hold.
        QWidget* window = setupWindow_.get();
        setupWindow_->setWindowWillClose([weak, window] {
            if (auto self = weak.lock()) self->windowWillClose(window);
        });
        setupWindow_->setCloseRequest([weak] {
            auto self = weak.lock();
            // With the delegate gone the close is allowed; otherwise setupWindowMayClose decides.
            return !self || self->setupWindowMayClose();
        });
        authenticationSuccessObserver_ = services_.bus.observe(
            ServiceEvents::authenticationSucceeded, TaskQueue::mainLoop(),
            [weak](const std::optional<OAuthProvider>& provider) {
                // The event's optional provider is passed on as a pointer, null when the event
                // carries none.
                if (auto self = weak.lock()) self->handleAuthenticationSucceeded(provider ? &*provider : nullptr);
            });
        // A sign-in that failed in the browser is told in the wizard: it comes forward too.
        authenticationFailureObserver_ = services_.bus.observe(
            ServiceEvents::authenticationFailed, TaskQueue::mainLoop(), [weak](const std::optional<Error>&) {
                if (auto self = weak.lock(); self && self->setupWindow_) WindowActivator::activate(self->setupWindow_.get());
            });
        setupWindow_->show();
    }
    // These run on every call, including when the window already existed.
    updateSetupCloseButton();
    bringSetupWindowToFront();
}

void AppDelegate::updateSetupCloseButton() {
    // The window manager's close always answers: a finished setup closes, an unfinished one asks
    // whether to quit (the program can do nothing else then, and without a tray shows nothing once
    // the wizard is gone).
    if (setupWindow_) setupWindow_->setCloseButtonEnabled(true);
}

bool AppDelegate::setupWindowMayClose() {
    if (isSetupComplete()) return true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The close is refused at once, and the question is answered later; only a "quit" answer from
    // a living delegate ends the application.
    quitSetupQuestion_.ask(setupWindow_.get(), services_.session.hasRefreshToken(), [weak](bool quit) {
        auto self = weak.lock();
        if (self && quit) self->quit();
    });
    return false;
}

void AppDelegate::bringSetupWindowToFront() {
    if (setupWindow_) setupWindow_->bringToFront();
}

bool AppDelegate::isSetupComplete() {
    const bool refresh = services_.session.hasRefreshToken();
    const bool preset = services_.presets.selectedPreset().has_value();
    const bool accessibility = services_.permissions.hasAccessibility();
    const bool microphone = services_.permissions.hasMicrophone();
    const bool hotkey = services_.hotkeys.recordingHotkeyPreset().has_value();
    // All five must hold. For example, signed in, with a preset and both permissions but no
    // recording hotkey, setup still counts as unfinished.
    return refresh && preset && accessibility && microphone && hotkey;
}

void AppDelegate::handleAuthenticationSucceeded(const OAuthProvider* provider) {
    services_.settings.remove(StartupRoute::signedOutByUserKey);
    if (provider) services_.settings.set(AccountPreferencesView::signedInProviderKey, std::string(provider->rawValue()));
    updateSetupCloseButton();
    setupApplication();
    // The sign-in finished in the browser, which has the screen: the wizard comes back to the
    // front to go on.
    if (setupWindow_) WindowActivator::activate(setupWindow_.get());
}

void AppDelegate::windowWillClose(QWidget* window) {
    // A null window, or any window other than the current setup window, is ignored.
    if (!window || window != setupWindow_.get()) return;
    // Each observer token that is set is removed from the bus and emptied, so a second call finds
    // nothing left to remove.
    for (auto* token : {&authenticationSuccessObserver_, &authenticationFailureObserver_}) {
        if (!*token) continue;
        services_.bus.remove(*token);
        token->reset();
    }
    // The window is inside its own close handling: let it go on a later turn.
    if (auto* closing = setupWindow_.release()) closing->deleteLater();
    // False is passed because the setup window has just been released and no longer counts as
    // open.
    auxiliary_->returnToAccessoryIfAlone(false);
    // Dropping the model means the next presentSetupWindow builds a fresh one from its step, or
    // from "welcome".
    setupWizardViewModel_.reset();
}

}  // namespace zd
