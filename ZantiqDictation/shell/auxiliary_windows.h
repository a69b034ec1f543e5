#pragma once

#include <memory>

#include "shell/activation_policy.h"

namespace zd {

class AppDelegate;
class FeedbackWindowController;
class HelpWindowController;
class PreferencesWindowController;

// The preferences, help and feedback windows of the application delegate, each in a slot that
// holds its controller while the window exists, and the activation policy the windows switch:
// showing one makes the application regular, and it returns to the accessory policy when no
// setup, preferences or help window is left (an open feedback window never counts). The delegate
// owns the setup window and says whether it is open. The controllers are made over the delegate,
// which they tell when their window closes. Main thread.
class AuxiliaryWindows {
public:
    enum class Window { preferences, help, feedback };

    explicit AuxiliaryWindows(std::weak_ptr<AppDelegate> delegate);
    ~AuxiliaryWindows();
    AuxiliaryWindows(const AuxiliaryWindows&) = delete;
    AuxiliaryWindows& operator=(const AuxiliaryWindows&) = delete;

    // Each opens its window, or brings the open one to the front, and makes the policy regular.
    void showPreferences(int tab, bool isAddingPreset);
    void showFeedback();
    void showHelp();
    // Closes Preferences and Help, as a logout does; an open feedback window stays.
    void closePreferencesAndHelp();

    void setActivationPolicy(ActivationPolicy::Value policy);
    ActivationPolicy::Value activationPolicy() const { return activationPolicy_; }
    // A window about to close: the policy rule without it, then its slot is cleared when
    // `controller` still holds it.
    void windowWillClose(Window window, const void* controller, bool setupWindowOpen);
    void returnToAccessoryIfAlone(bool setupWindowOpen);

    // Each is empty while its window is not open.
    const std::shared_ptr<PreferencesWindowController>& preferences() const { return preferences_; }
    const std::shared_ptr<HelpWindowController>& help() const { return help_; }
    const std::shared_ptr<FeedbackWindowController>& feedback() const { return feedback_; }

private:
    std::weak_ptr<AppDelegate> delegate_;
    std::shared_ptr<PreferencesWindowController> preferences_;
    std::shared_ptr<HelpWindowController> help_;
    std::shared_ptr<FeedbackWindowController> feedback_;
    ActivationPolicy::Value activationPolicy_ = ActivationPolicy::Value::accessory;
};

}  // namespace zd
