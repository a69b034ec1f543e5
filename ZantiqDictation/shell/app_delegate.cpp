#include "shell/app_delegate.h"

#include "foundation/app_updater.h"
#include "service/service_notifications.h"
#include "shell/dictation_presenter.h"
#include "shell/feedback_window_controller.h"
#include "shell/help_window_controller.h"
#include "shell/live_app_services.h"
#include "shell/preferences_window_controller.h"
#include "shell/splash_window_controller.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

std::shared_ptr<AppDelegate> AppDelegate::make() { return make(LiveAppServices::services(), LiveAppServices::windows()); }

std::shared_ptr<AppDelegate> AppDelegate::make(AppServices services, AppWindows windows) {
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(services, std::move(windows)));
    // The road's view of the desktop holds the delegate weakly; the controller keeps it, and the
    // services, alive for the work it has in flight.
    delegate->presenter_ = std::make_shared<DictationPresenter>(delegate, delegate->statusIndicatorViewModel_);
    auto& presenter = *delegate->presenter_;
    auto owner = std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<DictationPresenter>>>(
        services.owner, delegate->presenter_);
    delegate->dictation_ = DictationController::make({.recorder = services.recorder,
                                                      .permissions = services.permissions,
                                                      .presets = services.presets,
                                                      .transcriber = services.transcriber,
                                                      .completer = services.completer,
                                                      .inserter = services.inserter,
                                                      .indicator = presenter,
                                                      .notifier = presenter,
                                                      .failedRecordings = services.failedRecordings,
                                                      .logger = services.logger},
                                                     std::move(owner));
    delegate->hotkeys_ = std::make_shared<DictationHotkeys>(services.hotkeys, delegate->dictation_);
    return delegate;
}

AppDelegate::AppDelegate(AppServices services, AppWindows windows)
    : services_(services),
      windows_(std::move(windows)),
      statusIndicatorViewModel_(std::make_shared<StatusIndicatorViewModel>()),
      levelRelay_(std::make_shared<IndicatorLevelRelay>(statusIndicatorViewModel_)) {}

AppDelegate::~AppDelegate() {
    auto& center = NotificationCenter::defaultCenter();
    if (userLoggedOutObserver_) center.removeObserver(userLoggedOutObserver_);
    if (authenticationSuccessObserver_) center.removeObserver(authenticationSuccessObserver_);
    if (authenticationFailureObserver_) center.removeObserver(authenticationFailureObserver_);
    preferences_.reset();
    help_.reset();
    feedback_.reset();
}

void AppDelegate::log(const std::string& message, LogLevel level) {
    services_.logger.log(message, LogCategory::defaultCategory, level);
}

// ---------------------------------------------------------------------------------------------
// Logout and the other windows

void AppDelegate::handleUserLoggedOut(const Notification& notification) {
    // A dictation still recording would go on with no hotkey, menu or Escape left to stop it and
    // the output muted: the controller stops and discards it. A dictation past its recording is
    // left to finish and insert its text.
    dictation_->handleUserLoggedOut();
    std::string message = SetupWizardViewModel::loggedOutMessage;
    if (const auto* error = notification.objectAs<Error>()) message = error->localizedDescription();
    statusBarController_.reset();
    hotkeys_->teardown();
    if (auto prefs = std::move(preferences_)) prefs->close();
    preferences_.reset();
    if (auto help = std::move(help_)) help->close();
    help_.reset();
    isAppInitialized_ = false;
    showSetupWizard(std::string("oauth"), message);
}

void AppDelegate::setActivationPolicy(ActivationPolicy::Value policy) {
    activationPolicy_ = policy;
    // Without a dock, "regular" means the open windows have task-bar entries; in the accessory
    // policy the feedback window, which may stay open, is kept out of the task bar. An open
    // feedback window stays on screen meanwhile.
    if (feedback_ && feedback_->window()) {
        const bool accessory = policy == ActivationPolicy::Value::accessory;
        feedback_->window()->setWindowType(accessory ? Qt::Tool : Qt::Window);
    }
}

void AppDelegate::auxiliaryWindowWillClose(AuxiliaryWindow window, const void* controller) {
    const bool closingPreferences = window == AuxiliaryWindow::preferences;
    const bool closingHelp = window == AuxiliaryWindow::help;
    if (ActivationPolicy::shouldReturnToAccessory(setupWindow_ != nullptr, preferences_ && !closingPreferences,
                                                  help_ && !closingHelp))
        setActivationPolicy(ActivationPolicy::Value::accessory);
    switch (window) {
        case AuxiliaryWindow::preferences:
            if (preferences_.get() == controller) preferences_.reset();
            break;
        case AuxiliaryWindow::help:
            if (help_.get() == controller) help_.reset();
            break;
        case AuxiliaryWindow::feedback:
            if (feedback_.get() == controller) feedback_.reset();
            break;
    }
}

void AppDelegate::returnToAccessoryIfAlone() {
    if (ActivationPolicy::shouldReturnToAccessory(setupWindow_ != nullptr, preferences_ != nullptr, help_ != nullptr))
        setActivationPolicy(ActivationPolicy::Value::accessory);
}

void AppDelegate::showPreferences(int tab, bool isAddingPreset) {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (preferences_) {
        preferences_->show(tab, isAddingPreset);
    } else {
        preferences_ = std::make_shared<PreferencesWindowController>(weak_from_this(), tab, isAddingPreset);
        preferences_->showWindow();
    }
}

void AppDelegate::showFeedback() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!feedback_) feedback_ = std::make_shared<FeedbackWindowController>(weak_from_this());
    feedback_->showWindow();
}

void AppDelegate::showHelp() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!help_) help_ = std::make_shared<HelpWindowController>(weak_from_this());
    help_->showWindow();
}

void AppDelegate::selectModelPreset(const std::string& id) {
    for (const auto& preset : services_.presets.modelPresets()) {
        if (preset.id() == id) {
            services_.presets.setSelectedPreset(preset);
            return;
        }
    }
}

void AppDelegate::checkForUpdates() {
    if (appUpdater_) appUpdater_->checkForUpdatesManually();
}

void AppDelegate::quit() { services_.session.terminate(); }

}  // namespace zd
