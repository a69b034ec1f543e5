#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dictation/dictation_controller.h"
#include "dictation/dictation_hotkeys.h"
#include "dictation/indicator_level_relay.h"
#include "foundation/oauth_provider.h"
#include "runtime/event_bus.h"
#include "shell/activation_policy.h"
#include "shell/app_services.h"
#include "shell/app_windows.h"
#include "shell/auxiliary_windows.h"
#include "shell/hosted_window.h"
#include "shell/launch_sequence.h"
#include "shell/quit_setup_question.h"
#include "shell/status_bar_action_delegate.h"

namespace zd {

class AppUpdater;
class DesktopNotifier;
class DictationPresenter;
class FeedbackViewModel;
class FeedbackWindowController;
class HelpWindowController;
class PreferencesWindowController;
class SetupWizardViewModel;
class StatusBarController;
class StatusIndicatorViewModel;
class StatusIndicatorWindowController;

// The application's delegate: launch and the routing into the setup wizard (its LaunchSequence),
// the set-up of the hotkeys, tray and indicator after sign-in, logout, the setup window, and the
// other windows with the activation policy they switch (its AuxiliaryWindows). Every dictation
// runs in its DictationController, which the hotkey and the tray reach through it. Main thread.
class AppDelegate : public StatusBarActionDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    // The windows other code may close, each clearing its own slot.
    using AuxiliaryWindow = AuxiliaryWindows::Window;

    // Over the root's services and windows (LiveAppServices), or the tests' machine.
    static std::shared_ptr<AppDelegate> make(AppServices services, AppWindows windows);
    ~AppDelegate() override;

    // Launch and routing
    void start() { launch_->start(); }
    void showSplashAndCheckAppStart() { launch_->showSplashAndCheckAppStart(); }
    void routeAfterSplash() { launch_->routeAfterSplash(); }
    void logoutAfterFailedAppStart() { launch_->logoutAfterFailedAppStart(); }
    void enableLaunchAtLoginOnFirstRun() { launch_->enableLaunchAtLoginOnFirstRun(); }
    // Runs `action` once the launch has routed and the work the routing queued (the set-up, the
    // wizard's window) is done; at once after that. Main thread.
    void whenRouted(std::function<void()> action) { launch_->whenRouted(std::move(action)); }

    // Setup window
    void showSetupWizard(std::optional<std::string> step, std::optional<std::string> error) override;
    void showModelSetup(std::string error);
    void presentSetupWindow(std::optional<std::string> step, std::optional<std::string> error);
    bool isSetupComplete();

    // Application set-up, once per sign-in; logout undoes it.
    void setupApplication();

    // The tray's menu and the other windows
    void toggleDictation() override { dictation_->toggleRecording(); }
    void showPreferences(int tab, bool isAddingPreset) override { auxiliary_->showPreferences(tab, isAddingPreset); }
    void showFeedback() override { auxiliary_->showFeedback(); }
    void showHelp() override { auxiliary_->showHelp(); }
    void selectModelPreset(const std::string& id) override;
    void checkForUpdates() override;
    // The event loop has ended: a transcription in progress stops and the engine is waited for
    // before anything it uses goes away; what the dictations have is kept for the next run.
    void prepareToQuit();
    void quit() override;

    // The activation policy and the windows' part in it: a window about to close clears its slot
    // here, and the application returns to the accessory policy when no setup, preferences or
    // help window is left; the preferences view applies the same rule when it leaves the screen.
    void setActivationPolicy(ActivationPolicy::Value policy) { auxiliary_->setActivationPolicy(policy); }
    ActivationPolicy::Value activationPolicy() const { return auxiliary_->activationPolicy(); }
    void auxiliaryWindowWillClose(AuxiliaryWindow window, const void* controller) {
        auxiliary_->windowWillClose(window, controller, setupWindow_ != nullptr);
    }
    void returnToAccessoryIfAlone() { auxiliary_->returnToAccessoryIfAlone(setupWindow_ != nullptr); }
    // Whether the windows show their real contents (the wizard, preferences, help, feedback).
    bool showsWindowContents() const { return windows_.windowContents; }
    PreferencesView::Dependencies preferencesDependencies() const {
        return windows_.preferences ? windows_.preferences() : PreferencesView::Dependencies{};
    }
    // The application's settings store, for a window that is handed no store of its own (it lives
    // as long as the services this delegate was given).
    std::shared_ptr<Settings> settings() const { return {std::shared_ptr<Settings>(), &services_.settings}; }
    QWidget* makeHelpView() const { return windows_.makeHelpView ? windows_.makeHelpView() : nullptr; }
    std::shared_ptr<FeedbackViewModel> makeFeedbackViewModel() const;
    // Whether the program's windows float at their own size (a tiling desktop).
    bool windowsFloat() const { return windows_.floatingWindows; }
    // The desktop's notifications.
    DesktopNotifier& notifier() const { return *windows_.notifier; }

    // The windows, read-only: each is empty while its window is not open.
    const std::shared_ptr<PreferencesWindowController>& preferencesWindowController() const {
        return auxiliary_->preferences();
    }
    const std::shared_ptr<HelpWindowController>& helpWindowController() const { return auxiliary_->help(); }
    const std::shared_ptr<FeedbackWindowController>& feedbackWindowController() const { return auxiliary_->feedback(); }
    HostedWindow* setupWindow() const { return setupWindow_.get(); }
    const std::shared_ptr<StatusBarController>& statusBarController() const { return statusBarController_; }
    const std::shared_ptr<StatusIndicatorViewModel>& statusIndicatorViewModel() const { return statusIndicatorViewModel_; }
    const std::shared_ptr<StatusIndicatorWindowController>& statusIndicatorWindowController() const {
        return statusIndicatorWindowController_;
    }
    const std::shared_ptr<SetupWizardViewModel>& setupWizardViewModel() const { return setupWizardViewModel_; }
    // The question a signed-out user gets on closing the wizard.
    const QuitSetupQuestion& quitSetupQuestion() const { return quitSetupQuestion_; }
    const std::shared_ptr<AppUpdater>& appUpdater() const { return launch_->appUpdater(); }
    bool isAppInitialized() const { return isAppInitialized_; }
    DictationController& dictation() { return *dictation_; }
    const DictationHotkeys& hotkeys() const { return *hotkeys_; }

private:
    AppDelegate(AppServices services, AppWindows windows);

    // `provider`: the one the user signed in with, when the sign-in tells it.
    void handleAuthenticationSucceeded(const OAuthProvider* provider = nullptr);
    void windowWillClose(QWidget* window);
    void bringSetupWindowToFront();
    void updateSetupCloseButton();
    bool setupWindowMayClose();

    void handleUserLoggedOut(const std::optional<Error>& error);

    AppServices services_;
    AppWindows windows_;
    std::shared_ptr<StatusIndicatorViewModel> statusIndicatorViewModel_;
    std::shared_ptr<DictationPresenter> presenter_;
    std::shared_ptr<DictationController> dictation_;
    std::shared_ptr<DictationHotkeys> hotkeys_;
    std::shared_ptr<LaunchSequence> launch_;
    std::unique_ptr<AuxiliaryWindows> auxiliary_;
    std::shared_ptr<StatusBarController> statusBarController_;
    std::shared_ptr<IndicatorLevelRelay> levelRelay_;
    std::shared_ptr<StatusIndicatorWindowController> statusIndicatorWindowController_;
    std::unique_ptr<HostedWindow> setupWindow_;
    std::shared_ptr<SetupWizardViewModel> setupWizardViewModel_;
    EventBus::Token userLoggedOutObserver_;
    EventBus::Token authenticationSuccessObserver_;
    EventBus::Token authenticationFailureObserver_;
    bool isAppInitialized_ = false;
    QuitSetupQuestion quitSetupQuestion_;
};

}  // namespace zd
