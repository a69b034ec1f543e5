#include "shell/app_delegate.h"

#include "foundation/app_updater.h"
#include "platform/file_system.h"
#include "service/service_notifications.h"
#include "shell/feedback_window_controller.h"
#include "shell/help_window_controller.h"
#include "shell/preferences_window_controller.h"
#include "shell/status_bar_controller.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

// ---------------------------------------------------------------------------------------------
// Logout and the other windows

void AppDelegate::handleUserLoggedOut(const Notification& notification) {
    // A dictation still recording would go on with no hotkey, menu or Escape left to stop it and
    // the output muted: it is stopped and its recording discarded, and the indicator goes idle
    // (queued after a "recording" state its begin may still have on the way). A dictation past
    // its recording is left to finish and insert its text: the logout is often the completion
    // request's own failed token refresh, and its transcription is inserted all the same.
    if (env_.recorder.isRecording()) {
        dictations_.cancelCurrent();
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        env_.recorder.stopRecorder([weak](std::expected<std::filesystem::path, Error> result) {
            if (auto self = weak.lock()) self->discardCancelledRecording(std::move(result));
        });
        statusIndicatorViewModel_->updateState(StatusState::none);
    }
    std::string message = SetupWizardViewModel::loggedOutMessage;
    if (const auto* error = notification.objectAs<Error>()) message = error->localizedDescription();
    statusBarController_.reset();
    env_.hotkeys.teardownHotkeys();
    registeredRecordingHotkey_.reset();
    if (auto prefs = std::move(preferencesWindowController)) prefs->close();
    preferencesWindowController.reset();
    if (auto help = std::move(helpWindowController)) help->close();
    helpWindowController.reset();
    isAppInitialized_ = false;
    showSetupWizard(std::string("oauth"), message);
}

void AppDelegate::setActivationPolicy(ActivationPolicy::Value policy) {
    activationPolicy_ = policy;
    // Without a dock, "regular" means the open windows have task-bar entries; in the accessory
    // policy the feedback window, which may stay open, is kept out of the task bar. An open
    // feedback window stays on screen meanwhile.
    if (feedbackWindowController && feedbackWindowController->window()) {
        const bool accessory = policy == ActivationPolicy::Value::accessory;
        feedbackWindowController->window()->setWindowType(accessory ? Qt::Tool : Qt::Window);
    }
}

void AppDelegate::showPreferences(int tab, bool isAddingPreset) {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (preferencesWindowController) {
        preferencesWindowController->show(tab, isAddingPreset);
    } else {
        preferencesWindowController = std::make_shared<PreferencesWindowController>(weak_from_this(), tab, isAddingPreset);
        preferencesWindowController->showWindow();
    }
}

void AppDelegate::showFeedback() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!feedbackWindowController) feedbackWindowController = std::make_shared<FeedbackWindowController>(weak_from_this());
    feedbackWindowController->showWindow();
}

void AppDelegate::showHelp() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!helpWindowController) helpWindowController = std::make_shared<HelpWindowController>(weak_from_this());
    helpWindowController->showWindow();
}

void AppDelegate::selectModelPreset(const std::string& id) {
    for (const auto& preset : env_.engine.modelPresets()) {
        if (preset.id() == id) {
            env_.engine.setSelectedPreset(preset);
            return;
        }
    }
}

void AppDelegate::checkForUpdates() {
    if (appUpdater_) appUpdater_->checkForUpdatesManually();
}

void AppDelegate::quit() {
    env_.account.terminate();
}

}  // namespace zd
