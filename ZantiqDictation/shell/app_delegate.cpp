#include "shell/app_delegate.h"

#include "platform/termination_hooks.h"
#include "platform/settings.h"
#include "shell/startup_route.h"

#include "engine/hotkey_service.h"
#include "foundation/app_updater.h"
#include "service/service_events.h"
#include "shell/desktop_notifier.h"
#include "shell/dictation_presenter.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "viewmodels/feedback_view_model.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

std::shared_ptr<AppDelegate> AppDelegate::make(AppServices services, AppWindows windows) {
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(services, std::move(windows)));
    // The road's view of the desktop holds the delegate weakly; the controller keeps it, and the
    // services, alive for the work it has in flight.
    delegate->presenter_ = std::make_shared<DictationPresenter>(delegate, delegate->statusIndicatorViewModel_);
    auto& presenter = *delegate->presenter_;
    auto owner = std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<DictationPresenter>>>(
        services.owner, delegate->presenter_);
    delegate->dictation_ = DictationController::make({services, presenter, presenter}, std::move(owner),
                                                    [](std::function<void()> step) { TerminationHooks::add(std::move(step)); });
    delegate->hotkeys_ = std::make_shared<DictationHotkeys>(services.hotkeys, services.bus, delegate->dictation_);
    delegate->launch_ = std::make_shared<LaunchSequence>(delegate, services, delegate->windows_);
    delegate->auxiliary_ = std::make_unique<AuxiliaryWindows>(delegate);
    return delegate;
}

std::shared_ptr<FeedbackViewModel> AppDelegate::makeFeedbackViewModel() const {
    return windows_.makeFeedbackViewModel ? windows_.makeFeedbackViewModel() : std::make_shared<FeedbackViewModel>(nullptr);
}

AppDelegate::AppDelegate(AppServices services, AppWindows windows)
    : services_(services),
      windows_(std::move(windows)),
      statusIndicatorViewModel_(std::make_shared<StatusIndicatorViewModel>()),
      levelRelay_(std::make_shared<IndicatorLevelRelay>(statusIndicatorViewModel_)) {}

AppDelegate::~AppDelegate() {
    auto& bus = services_.bus;
    if (userLoggedOutObserver_) bus.remove(userLoggedOutObserver_);
    if (authenticationSuccessObserver_) bus.remove(authenticationSuccessObserver_);
    if (authenticationFailureObserver_) bus.remove(authenticationFailureObserver_);
    auxiliary_.reset();
}

// ---------------------------------------------------------------------------------------------
// Application set-up

void AppDelegate::setupApplication() {
    if (isAppInitialized_) return;
    isAppInitialized_ = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();

    if (windows_.makeStatusBar) statusBarController_ = windows_.makeStatusBar(weak);
    hotkeys_->install();
    hotkeys_->claimEscapeDuringDictation(statusIndicatorViewModel_->currentState);

    auto& bus = services_.bus;
    if (userLoggedOutObserver_) bus.remove(userLoggedOutObserver_);
    userLoggedOutObserver_ = bus.observe(ServiceEvents::userLoggedOut, TaskQueue::mainLoop(),
                                         [weak](const std::optional<Error>& cause) {
                                             if (auto self = weak.lock()) self->handleUserLoggedOut(cause);
                                         });

    // One indicator window for the whole run: a later set-up reuses it.
    if (!statusIndicatorWindowController_ && windows_.makeIndicator) {
        statusIndicatorWindowController_ = windows_.makeIndicator(statusIndicatorViewModel_);
        if (statusIndicatorWindowController_) statusIndicatorWindowController_->windowDidLoad();
    }

    std::weak_ptr<IndicatorLevelRelay> relay = levelRelay_;
    services_.recorder.setLevelHandlers(
        [relay](float level) {
            if (auto r = relay.lock()) r->relayAudioLevel(level);
        },
        [relay](const std::vector<float>& magnitudes) {
            if (auto r = relay.lock()) r->relayFrequencyMagnitudes(magnitudes);
        });
    if (services_.permissions.hasMicrophone()) services_.recorder.preWarmAudioEngine();
    dictation_->setReady(true);
    // Said once per set-up: whoever watches the log (a support request, a script) can tell from it
    // that the hotkeys are in place and the program waits for the first dictation.
    // A hotkey the keyboard's layout cannot press (the user is told on the desktop) is not ready.
    const auto& hotkey = hotkeys_->registeredRecordingHotkey();
    const auto problem = hotkey ? services_.hotkeys.layoutProblem(hotkey->keyCode(), hotkey->modifiers()) : std::nullopt;
    if (problem)
        services_.logger.warning("Not ready to dictate: the hotkey " + HotkeyService::getHotkeyRepresentation(*hotkey) +
                                 " does not work with the keyboard layout in use (" + *problem + ").");
    else
        services_.logger.info("Ready to dictate: the hotkeys are registered.");
}

// ---------------------------------------------------------------------------------------------
// Logout and the tray's menu

void AppDelegate::handleUserLoggedOut(const std::optional<Error>& error) {
    // A dictation still recording would go on with no hotkey, menu or Escape left to stop it and
    // the output muted: the controller stops and discards it. A dictation past its recording is
    // left to finish and insert its text.
    dictation_->handleUserLoggedOut();
    std::string message = SetupWizardViewModel::loggedOutMessage;
    if (error) message = error->userMessage();
    // Remembered for the next start: a logout of the user's own is not an expired session.
    services_.settings.set(StartupRoute::signedOutByUserKey, !error.has_value());
    statusBarController_.reset();
    hotkeys_->teardown();
    auxiliary_->closePreferencesAndHelp();
    isAppInitialized_ = false;
    showSetupWizard(std::string("oauth"), message);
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
    if (const auto& updater = launch_->appUpdater()) updater->checkForUpdatesManually();
}

void AppDelegate::quit() { services_.session.terminate(); }

void AppDelegate::prepareToQuit() { dictation_->prepareForTermination(); }

}  // namespace zd
