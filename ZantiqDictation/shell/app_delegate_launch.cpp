/*
 * Drives launch and the application set-up. The splash stays up until both a minimum time has
 * passed and the app-start check has answered; then routeAfterSplash reads the authentication,
 * permission, hotkey and model state and lets StartupRoute choose between the set-up, the setup
 * wizard and the model setup. setupApplication runs once per sign-in, guarded by
 * isAppInitialized_: it creates the tray, registers the recording and Escape hotkeys, subscribes
 * to hotkey changes and logout, and wires the recorder's level reports to the indicator. Those
 * reports arrive from the audio tap and are merged into one main-queue update per display frame.
 */
#include "shell/app_delegate.h"

#include <utility>

#include "engine/hotkey_service.h"
#include "foundation/app_updater.h"
#include "foundation/launch_at_login_service_protocol.h"
#include "foundation/settings_accessors.h"
#include "platform/key_map.h"
#include "runtime/dispatch_group.h"
#include "service/api_error.h"
#include "service/service_notifications.h"
#include "shell/splash_window_controller.h"
#include "shell/startup_route.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

// ---------------------------------------------------------------------------------------------
// Launch and routing

void AppDelegate::applicationDidFinishLaunching() {
    showSplashAndCheckAppStart();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The updater is made only after the network monitor's first answer; the background hop keeps
    // that wait off the launch, and both blocks hold only a weak reference.
    DispatchQueue::global(QoS::background)->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Called on the main queue once the monitor has its first answer, connected or not.
        self->env_.account.executeWhenNetworkInitialized([weak](bool) {
            if (auto self = weak.lock()) self->appUpdater_ = self->env_.account.makeUpdater();
        });
    });
}

void AppDelegate::showSplashAndCheckAppStart() {
    if (env_.windows.showSplash) {
        env_.windows.showSplash();
    } else {
        splashWindowController_ = std::make_unique<SplashWindowController>();
        splashWindowController_->showWindow();
    }
    DispatchGroup group;
    group.enter();
    // Two enters and two leaves: the group fires after the later of the minimum splash time and
    // the app-start answer, and a logout that answer asks for runs before its leave.
    DispatchQueue::main()->asyncAfter(env_.windows.splashMinimum, [group]() mutable { group.leave(); });
    group.enter();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The check is copied out so the background block reads nothing of the delegate itself.
    auto handleAppStart = env_.account.handleAppStart;
    DispatchQueue::global(QoS::userInitiated)->async([weak, group, handleAppStart]() mutable {
        handleAppStart([weak, group](AppStartResult result) mutable {
            DispatchQueue::main()->async([weak, group, shouldLogout = result.shouldLogout]() mutable {
                if (shouldLogout) {
                    if (auto self = weak.lock()) self->logoutAfterFailedAppStart();
                }
                group.leave();
            });
        });
    });
    group.notify(DispatchQueue::main(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->splashWindowController_) self->splashWindowController_->close();
        if (self->env_.windows.closeSplash) self->env_.windows.closeSplash();
        self->splashWindowController_.reset();
        self->routeAfterSplash();
    });
}

void AppDelegate::logoutAfterFailedAppStart() {
    // The logout is given a no-network error; a logout that fails is only logged.
    if (auto result = env_.account.logout(Error(APIError::noNetworkConnection())); !result)
        log("Error during logout: " + result.error().localizedDescription(), LogLevel::error);
}

void AppDelegate::enableLaunchAtLoginOnFirstRun() {
    // The flag is set before launch at login is tried, so a failure is not retried on later runs;
    // nothing is tried while the launch-at-login setting is off.
    if (hasCompletedFirstRun(*userDefaults_)) return;
    setHasCompletedFirstRun(*userDefaults_, true);
    if (!launchAtLogin(*userDefaults_)) return;
    if (auto result = env_.account.enableLaunchAtLogin(); result)
        log("Successfully enabled launch at login on first run", LogLevel::info);
    else
        log("Failed to enable launch at login on first run: " + result.error().plainDescription(), LogLevel::error);
}

void AppDelegate::routeAfterSplash() {
    routed_ = true;
    enableLaunchAtLoginOnFirstRun();
    StartupState state;
    state.fullyAuthenticated = env_.account.isFullyAuthenticated();
    state.accessibility = env_.permissions.hasAccessibility();
    state.microphone = env_.permissions.hasMicrophone();
    state.hotkeyStored = env_.hotkeys.recordingHotkeyPreset().has_value();
    const auto preset = env_.engine.selectedPreset();
    state.presetSelected = preset.has_value();
    // The model file is looked up only when a preset is selected; with none it counts as missing.
    state.modelFileExists = preset && modelFileExists(*preset).second;
    const StartupRoute route = StartupRoute::decide(state);

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The set-up is queued for a later main-queue turn while a step the route names opens at once;
    // the model step goes to the model setup with the route's message, any other to the wizard.
    if (route.runSetup) {
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->setupApplication();
        });
        if (!route.step) return;
        if (*route.step == "model") showModelSetup(route.message.value_or(""));
        else showSetupWizard(route.step, route.message);
        return;
    }
    // Without the set-up only the wizard is shown, in a later main-queue turn.
    DispatchQueue::main()->async([weak, route] {
        if (auto self = weak.lock()) self->showSetupWizard(route.step, route.message);
    });
}

// ---------------------------------------------------------------------------------------------
// Application set-up

void AppDelegate::dispatchHotkeyAction(std::function<void()> action) { DispatchQueue::main()->async(std::move(action)); }

void AppDelegate::registerRecordingHotkey(const HotkeyPreset& preset) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The hotkey callback may run off the main queue; the toggle is posted to the main queue and
    // reaches the delegate only if it still exists.
    env_.hotkeys.addHotKey(preset.keyCode(), preset.modifiers(), [weak] {
        dispatchHotkeyAction([weak] {
            if (auto self = weak.lock()) self->toggleRecording();
        });
    });
    // It toggles the recording and must not type into the document as well; Escape stays
    // listen-only.
    env_.hotkeys.grabHotKey(preset.keyCode(), preset.modifiers());
    // Remembered so a later change removes this registration even when the notification names no
    // old preset.
    registeredRecordingHotkey_ = preset;
}

void AppDelegate::setupApplication() {
    // A second call in the same sign-in returns here; a logout clears the flag for the next one.
    if (isAppInitialized_) return;
    isAppInitialized_ = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();

    if (env_.windows.makeStatusBar) statusBarController_ = env_.windows.makeStatusBar(weak);
    env_.hotkeys.startHotkeyMonitoring();

    // A set-up after logout and a new sign-in replaces the earlier observers instead of adding a
    // second one of each.
    auto& center = NotificationCenter::defaultCenter();
    for (const auto& token : observers_) center.removeObserver(token);
    observers_.clear();
    observers_.push_back(center.addObserver(HotkeyService::recordingHotkeyDidChange, DispatchQueue::main(),
                                            [weak](const Notification& n) {
                                                if (auto self = weak.lock()) self->handleRecordingHotkeyChange(n);
                                            }));

    const auto preset = env_.hotkeys.recordingHotkeyPreset();
    // With no stored preset the fn key alone, with no modifiers, starts and stops recording.
    registerRecordingHotkey(preset.value_or(HotkeyPreset(KeyMap::keyCodeFn, 0)));
    env_.hotkeys.addHotKey(KeyMap::keyCodeEscape, 0, [weak] {
        dispatchHotkeyAction([weak] {
            if (auto self = weak.lock()) self->handleEscapeHotkey();
        });
    });
    // Escape reaches the program only through a grab there: it is taken while a dictation runs,
    // and other programs have it back the moment none does.
    if (env_.hotkeys.listensOnlyToGrabbedKeys && env_.hotkeys.ungrabHotKey) {
        // Each indicator state change grabs Escape for any non-idle state and releases it on none.
        escapeClaim_ = statusIndicatorViewModel_->currentState.onChange([weak](const StatusState& state) {
            auto self = weak.lock();
            if (!self || !self->env_.hotkeys.listensOnlyToGrabbedKeys()) return;
            if (state == StatusState::none) self->env_.hotkeys.ungrabHotKey(KeyMap::keyCodeEscape, 0);
            else self->env_.hotkeys.grabHotKey(KeyMap::keyCodeEscape, 0);
        });
    }

    // A logout observer left from an earlier set-up is removed before the new one is added, so one
    // logout is handled once.
    if (userLoggedOutObserver_) center.removeObserver(userLoggedOutObserver_);
    userLoggedOutObserver_ = center.addObserver(NotificationName::userLoggedOut, DispatchQueue::main(),
                                                [weak](const Notification& n) {
                                                    if (auto self = weak.lock()) self->handleUserLoggedOut(n);
                                                });

    // One indicator window for the whole run: a later set-up reuses it.
    if (!statusIndicatorWindowController_ && env_.windows.makeIndicator) {
        statusIndicatorWindowController_ = env_.windows.makeIndicator(statusIndicatorViewModel_);
        if (statusIndicatorWindowController_) statusIndicatorWindowController_->windowDidLoad();
    }

    env_.recorder.setLevelHandlers(
        [weak](float level) {
            if (auto self = weak.lock()) self->relayAudioLevel(level);
        },
        [weak](const std::vector<float>& magnitudes) {
            if (auto self = weak.lock()) self->relayFrequencyMagnitudes(magnitudes);
        });
    // Pre-warming runs only when microphone access is already granted.
    if (env_.permissions.hasMicrophone()) env_.recorder.preWarmAudioEngine();
    // Kept recordings older than a week go even when no transcription fails again.
    failedRecordings_.prune();
}

void AppDelegate::handleRecordingHotkeyChange(const Notification& notification) {
    if (const auto* old = notification.userInfoValue<HotkeyPreset>(HotkeyService::oldPresetKey))
        env_.hotkeys.removeHotKey(old->keyCode(), old->modifiers());
    // What this delegate registered itself, the fn fallback included, goes too: a change
    // notification made before any preset was stored carries no old preset.
    if (registeredRecordingHotkey_)
        env_.hotkeys.removeHotKey(registeredRecordingHotkey_->keyCode(), registeredRecordingHotkey_->modifiers());
    // If no preset is stored after the change, no recording hotkey stays registered, not even the
    // fn fallback.
    registeredRecordingHotkey_.reset();
    const auto preset = env_.hotkeys.recordingHotkeyPreset();
    if (preset) registerRecordingHotkey(*preset);
}

void AppDelegate::handleEscapeHotkey() { cancelOperation(); }

void AppDelegate::relayAudioLevel(float level) {
    // Called from the audio tap's thread; the mutex guards the values the main queue takes.
    std::lock_guard lock(pendingLevels_->mutex);
    pendingLevels_->level = level;
    postLevelsLocked();
}

void AppDelegate::relayFrequencyMagnitudes(const std::vector<float>& magnitudes) {
    std::lock_guard lock(pendingLevels_->mutex);
    pendingLevels_->magnitudes = magnitudes;
    postLevelsLocked();
}

void AppDelegate::postLevelsLocked() {
    // The tap reports a buffer every few milliseconds; the indicator shows the newest values once a
    // display frame. Values that come in between replace the ones waiting; the level goes first, as
    // the tap reports it, because the bars are drawn against it.
    if (pendingLevels_->framePending) return;
    // At most one frame is queued; reports arriving before it runs only overwrite the waiting
    // values.
    pendingLevels_->framePending = true;
    DispatchQueue::main()->async([weak = std::weak_ptr<AppDelegate>(weak_from_this()), pending = pendingLevels_] {
        showLevels(weak, pending);
    });
}

// Each frame takes the waiting values and schedules itself again levelFrame later; a frame with
// nothing new, or with the delegate gone, clears framePending so the next report queues a frame at
// once.
void AppDelegate::showLevels(const std::weak_ptr<AppDelegate>& weak, const std::shared_ptr<PendingLevels>& pending) {
    auto self = weak.lock();
    std::optional<float> level;
    std::optional<std::vector<float>> magnitudes;
    {
        std::lock_guard lock(pending->mutex);
        level = std::exchange(pending->level, std::nullopt);
        magnitudes = std::exchange(pending->magnitudes, std::nullopt);
        // Nothing new this frame: the next report is shown at once.
        if (!self || (!level && !magnitudes)) {
            pending->framePending = false;
            return;
        }
    }
    self->statusIndicatorViewModel_->showLevels(level, std::move(magnitudes));
    DispatchQueue::main()->asyncAfter(levelFrame, [weak, pending] { showLevels(weak, pending); });
}

}  // namespace zd
