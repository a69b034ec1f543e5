/*
 * Keeps the preferences, help and feedback window controllers in their slots and switches the
 * activation policy around them. Each show method first makes the policy regular, then shows the
 * existing controller or creates one over the delegate. windowWillClose and
 * returnToAccessoryIfAlone ask ActivationPolicy::shouldReturnToAccessory whether to go back to
 * accessory. The caller supplies whether the setup window is open.
 */
#include "shell/auxiliary_windows.h"

#include "shell/feedback_window_controller.h"
#include "shell/help_window_controller.h"
#include "shell/preferences_window_controller.h"

namespace zd {

AuxiliaryWindows::AuxiliaryWindows(std::weak_ptr<AppDelegate> delegate) : delegate_(std::move(delegate)) {}

AuxiliaryWindows::~AuxiliaryWindows() = default;

void AuxiliaryWindows::showPreferences(int tab, bool isAddingPreset) {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (preferences_) {
        // An open window is reused with the new tab and adding flag rather than being created
        // again.
        preferences_->show(tab, isAddingPreset);
    } else {
        preferences_ = std::make_shared<PreferencesWindowController>(delegate_, tab, isAddingPreset);
        preferences_->showWindow();
    }
}

void AuxiliaryWindows::showFeedback() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!feedback_) feedback_ = std::make_shared<FeedbackWindowController>(delegate_);
    feedback_->showWindow();
}

void AuxiliaryWindows::showHelp() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!help_) help_ = std::make_shared<HelpWindowController>(delegate_);
    help_->showWindow();
}

void AuxiliaryWindows::closePreferencesAndHelp() {
    // Each controller is moved out before close runs, so the slot is already empty during the
    // close.
    if (auto prefs = std::move(preferences_)) prefs->close();
    preferences_.reset();
    if (auto help = std::move(help_)) help->close();
    help_.reset();
}

void AuxiliaryWindows::setActivationPolicy(ActivationPolicy::Value policy) {
    activationPolicy_ = policy;
    // Without a dock, "regular" means the open windows have task-bar entries; in the accessory
    // policy the feedback window, which may stay open, is kept out of the task bar. An open
    // feedback window stays on screen meanwhile.
    if (feedback_ && feedback_->window()) {
        const bool accessory = policy == ActivationPolicy::Value::accessory;
        feedback_->window()->setWindowType(accessory ? Qt::Tool : Qt::Window);
    }
}

void AuxiliaryWindows::windowWillClose(Window window, const void* controller, bool setupWindowOpen) {
    const bool closingPreferences = window == Window::preferences;
    const bool closingHelp = window == Window::help;
    // The closing window is counted as gone. For example, closing preferences while help stays
    // open passes true for help.
    if (ActivationPolicy::shouldReturnToAccessory(setupWindowOpen, preferences_ && !closingPreferences,
                                                  help_ && !closingHelp))
        setActivationPolicy(ActivationPolicy::Value::accessory);
    switch (window) {
        case Window::preferences:
            // A slot is cleared only if it still holds the notifying controller, so a late notice
            // from a replaced controller leaves the new one in place.
            if (preferences_.get() == controller) preferences_.reset();
            break;
        case Window::help:
            if (help_.get() == controller) help_.reset();
            break;
        case Window::feedback:
            if (feedback_.get() == controller) feedback_.reset();
            break;
    }
}

void AuxiliaryWindows::returnToAccessoryIfAlone(bool setupWindowOpen) {
    if (ActivationPolicy::shouldReturnToAccessory(setupWindowOpen, preferences_ != nullptr, help_ != nullptr))
        setActivationPolicy(ActivationPolicy::Value::accessory);
}

}  // namespace zd
