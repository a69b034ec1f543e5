#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/dictation_controller.h"
#include "dictation/dictation_hotkeys.h"
#include "dictation/indicator_level_relay.h"
#include "foundation/logger_protocol.h"
#include "runtime/cancellable.h"
#include "runtime/notification_center.h"
#include "shell/activation_policy.h"
#include "shell/app_services.h"
#include "shell/app_windows.h"
#include "shell/hosted_window.h"
#include "shell/quit_setup_question.h"
#include "shell/status_bar_action_delegate.h"

namespace zd {

class AppUpdater;
class DictationPresenter;
class FeedbackWindowController;
class HelpWindowController;
class PreferencesWindowController;
class SetupWizardViewModel;
class SplashWindowController;
class StatusBarController;
class StatusIndicatorViewModel;
class StatusIndicatorWindowController;

// The application's delegate: launch and the routing into the setup wizard, the set-up of the
// hotkeys, tray and indicator after sign-in, logout, and the windows with the activation policy
// they switch. Every dictation runs in its DictationController, which the hotkey and the tray
// reach through it. Main thread.
class AppDelegate : public StatusBarActionDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    // The windows other code may close, each clearing its own slot.
    enum class AuxiliaryWindow { preferences, help, feedback };

    // The live services, tray, indicator and window contents.
    static std::shared_ptr<AppDelegate> make();
    static std::shared_ptr<AppDelegate> make(AppServices services, AppWindows windows);
    ~AppDelegate() override;

    // Launch and routing
    void applicationDidFinishLaunching();
    void showSplashAndCheckAppStart();
    void routeAfterSplash();
    // Runs `action` once the launch has routed and the work the routing queued (the set-up, the
    // wizard's window) is done; at once after that. Main thread.
    void whenRouted(std::function<void()> action);
    bool hasRouted() const { return routed_; }

    // Setup window
    void showSetupWizard(std::optional<std::string> step, std::optional<std::string> error) override;
    void showModelSetup(std::string error);
    void presentSetupWindow(std::optional<std::string> step, std::optional<std::string> error);
    bool isSetupComplete();

    // Application set-up, once per sign-in; logout undoes it.
    void setupApplication();

    // The tray's menu and the other windows
    void toggleDictation() override { dictation_->toggleRecording(); }
    void showPreferences(int tab, bool isAddingPreset) override;
    void showFeedback() override;
    void showHelp() override;
    void selectModelPreset(const std::string& id) override;
    void checkForUpdates() override;
    void quit() override;

    // The activation policy and the windows' part in it: a window about to close clears its slot
    // here, and the application returns to the accessory policy when no setup, preferences or
    // help window is left; the preferences view applies the same rule when it leaves the screen.
    void setActivationPolicy(ActivationPolicy::Value policy);
    ActivationPolicy::Value activationPolicy() const { return activationPolicy_; }
    void auxiliaryWindowWillClose(AuxiliaryWindow window, const void* controller);
    void returnToAccessoryIfAlone();
    // Whether the windows show their real contents (the wizard, preferences, help, feedback).
    bool showsWindowContents() const { return windows_.windowContents; }

    // The windows, read-only: each is empty while its window is not open.
    const std::shared_ptr<PreferencesWindowController>& preferencesWindowController() const { return preferences_; }
    const std::shared_ptr<HelpWindowController>& helpWindowController() const { return help_; }
    const std::shared_ptr<FeedbackWindowController>& feedbackWindowController() const { return feedback_; }
    HostedWindow* setupWindow() const { return setupWindow_.get(); }
    const std::shared_ptr<StatusBarController>& statusBarController() const { return statusBarController_; }
    const std::shared_ptr<StatusIndicatorViewModel>& statusIndicatorViewModel() const { return statusIndicatorViewModel_; }
    const std::shared_ptr<StatusIndicatorWindowController>& statusIndicatorWindowController() const {
        return statusIndicatorWindowController_;
    }
    const std::shared_ptr<SetupWizardViewModel>& setupWizardViewModel() const { return setupWizardViewModel_; }
    // The question a signed-out user gets on closing the wizard.
    const QuitSetupQuestion& quitSetupQuestion() const { return quitSetupQuestion_; }
    const std::shared_ptr<AppUpdater>& appUpdater() const { return appUpdater_; }
    bool isAppInitialized() const { return isAppInitialized_; }
    DictationController& dictation() { return *dictation_; }
    const DictationHotkeys& hotkeys() const { return *hotkeys_; }

private:
    AppDelegate(AppServices services, AppWindows windows);
    void log(const std::string& message, LogLevel level);

    void logoutAfterFailedAppStart();
    void enableLaunchAtLoginOnFirstRun();
    void handleAuthenticationSucceeded();
    void windowWillClose(QWidget* window);
    void bringSetupWindowToFront();
    void updateSetupCloseButton();
    bool setupWindowMayClose();
    void runAfterRouting();

    void handleUserLoggedOut(const Notification& notification);

    AppServices services_;
    AppWindows windows_;
    std::shared_ptr<StatusIndicatorViewModel> statusIndicatorViewModel_;
    std::shared_ptr<DictationPresenter> presenter_;
    std::shared_ptr<DictationController> dictation_;
    std::shared_ptr<DictationHotkeys> hotkeys_;
    std::shared_ptr<StatusBarController> statusBarController_;
    std::shared_ptr<IndicatorLevelRelay> levelRelay_;
    std::shared_ptr<StatusIndicatorWindowController> statusIndicatorWindowController_;
    std::shared_ptr<PreferencesWindowController> preferences_;
    std::shared_ptr<HelpWindowController> help_;
    std::shared_ptr<FeedbackWindowController> feedback_;
    std::unique_ptr<HostedWindow> setupWindow_;
    std::shared_ptr<SetupWizardViewModel> setupWizardViewModel_;
    std::shared_ptr<AppUpdater> appUpdater_;
    std::unique_ptr<SplashWindowController> splashWindowController_;
    NotificationCenter::ObserverToken userLoggedOutObserver_;
    NotificationCenter::ObserverToken authenticationSuccessObserver_;
    NotificationCenter::ObserverToken authenticationFailureObserver_;
    // Holds Escape while a dictation runs, where only grabbed keys are seen.
    Cancellable escapeClaim_;
    bool isAppInitialized_ = false;
    bool routed_ = false;  // the launch routing has run
    std::vector<std::function<void()>> afterRouting_;
    QuitSetupQuestion quitSetupQuestion_;
    ActivationPolicy::Value activationPolicy_ = ActivationPolicy::Value::accessory;
};

}  // namespace zd
