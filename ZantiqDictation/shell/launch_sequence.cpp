/*
 * Drives the launch from the splash to the first window. start shows the splash and, from a worker
 * thread, waits for the network monitor before making the updater. The splash stays up until its
 * minimum time has passed and the session's start-up check has answered. A task group joins those
 * two and then calls routeAfterSplash on the main loop, which reads the startup state, lets
 * StartupRoute decide, and queues the set-up, the wizard and the notices. Work handed to
 * whenRouted earlier waits and is posted behind what routing queued. Deferred steps hold the
 * sequence weakly and do nothing once it is gone.
 */
#include "shell/launch_sequence.h"

#include <utility>

#include "foundation/app_updater.h"
#include "foundation/settings_accessors.h"
#include "runtime/task_group.h"
#include "service/api_error.h"
#include "shell/app_delegate.h"
#include "shell/desktop_notifier.h"
#include "shell/splash_window_controller.h"
#include "shell/startup_route.h"
#include "shell/status_bar_controller.h"

namespace zd {

LaunchSequence::LaunchSequence(std::weak_ptr<AppDelegate> delegate, AppServices services, AppWindows windows)
    : delegate_(std::move(delegate)), services_(services), windows_(std::move(windows)) {}

LaunchSequence::~LaunchSequence() = default;

void LaunchSequence::log(const std::string& message, LogLevel level) {
    services_.logger.log(message, level);
}

void LaunchSequence::start() {
    showSplashAndCheckAppStart();
    // Weak, not shared, so that neither the worker task nor the network callback keeps the
    // sequence alive; if it is gone when the monitor answers, no updater is made.
    std::weak_ptr<LaunchSequence> weak = weak_from_this();
    TaskQueue::workerPool()->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Called on the main queue once the monitor has its first answer, connected or not.
        self->services_.session.executeWhenNetworkInitialized([weak](bool) {
            if (auto self = weak.lock()) self->appUpdater_ = self->services_.session.makeUpdater();
        });
    });
}

void LaunchSequence::showSplashAndCheckAppStart() {
    // A showSplash callback from the windows replaces the built-in splash controller, which is
    // made only without one; the closing step below handles either case.
    if (windows_.showSplash) {
        windows_.showSplash();
    } else {
        splashWindowController_ = std::make_unique<SplashWindowController>();
        splashWindowController_->showWindow();
    }
    // One entry per condition: the timer leaves after splashMinimum, and the check leaves once its
    // answer is handled on the main loop. notify fires only after both have left, so a check
    // taking 0.2 s with a 1 s minimum keeps the splash up for 1 s.
    TaskGroup group;
    group.enter();
    TaskQueue::mainLoop()->postAfter(windows_.splashMinimum, [group]() mutable { group.leave(); });
    group.enter();
    std::weak_ptr<LaunchSequence> weak = weak_from_this();
    // The check holds the services, not the delegate, whose windows must go on the main thread.
    TaskQueue::workerPool()->post([&session = services_.session, owner = services_.owner, weak,
                                                      group]() mutable {
        session.handleAppStart([weak, group](AppStartResult result) mutable {
            // Back on the main loop. The group is left whether or not a logout was asked for and
            // whether or not the sequence still exists, so the splash step completes.
            TaskQueue::mainLoop()->post([weak, group, shouldLogout = result.shouldLogout]() mutable {
                if (shouldLogout) {
                    if (auto self = weak.lock()) self->logoutAfterFailedAppStart();
                }
                group.leave();
            });
        });
    });
    group.notify(TaskQueue::mainLoop(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->splashWindowController_) self->splashWindowController_->close();
        if (self->windows_.closeSplash) self->windows_.closeSplash();
        self->splashWindowController_.reset();
        self->routeAfterSplash();
    });
}

void LaunchSequence::logoutAfterFailedAppStart() {
    if (auto result = services_.session.logout(Error(APIError::noNetworkConnection())); !result)
        log("Error during logout: " + result.error().userMessage(), LogLevel::error);
}

void LaunchSequence::enableLaunchAtLoginOnFirstRun() {
    // The flag is set before the setting is read, so enabling the login item is tried on the first
    // run only, even when the setting is off or enabling fails.
    if (hasCompletedFirstRun(services_.settings)) return;
    setHasCompletedFirstRun(services_.settings, true);
    if (!launchAtLogin(services_.settings)) return;
    if (auto result = services_.session.enableLaunchAtLogin(); result)
        log("Successfully enabled launch at login on first run", LogLevel::info);
    else
        log("Failed to enable launch at login on first run: " + result.error().plainDescription(), LogLevel::error);
}

void LaunchSequence::whenRouted(std::function<void()> action) {
    // Before routing, actions queue in order; once routed_ is set, they run at once on the
    // caller's thread.
    if (routed_) action();
    else afterRouting_.push_back(std::move(action));
}

void LaunchSequence::runAfterRouting() {
    if (afterRouting_.empty()) return;
    // The routing opens the wizard up to two turns of the main queue after it returns.
    TaskQueue::mainLoop()->post([actions = std::move(afterRouting_)] {
        TaskQueue::mainLoop()->post([actions] {
            for (const auto& action : actions) action();
        });
    });
    afterRouting_.clear();
}

void LaunchSequence::routeAfterSplash() {
    auto delegate = delegate_.lock();
    // Without the delegate nothing is routed: routed_ stays false and the queued actions are not
    // run.
    if (!delegate) return;
    routed_ = true;
    // What starts of the program asked for meanwhile runs after whatever this queues.
    struct RunAfterRouting {
        LaunchSequence* self;
        ~RunAfterRouting() { self->runAfterRouting(); }
    } runAfterRouting{this};
    enableLaunchAtLoginOnFirstRun();
    StartupState state;
    state.fullyAuthenticated = services_.session.isFullyAuthenticated();
    state.accessibility = services_.permissions.hasAccessibility();
    state.microphone = services_.permissions.hasMicrophone();
    state.hotkeyStored = services_.hotkeys.recordingHotkeyPreset().has_value();
    const auto preset = services_.presets.selectedPreset();
    state.presetSelected = preset.has_value();
    state.modelFileExists = preset && delegate->dictation().modelFileExists(*preset).second;
    if (!state.fullyAuthenticated) {
        state.signedOutByUser = services_.settings.boolean(StartupRoute::signedOutByUserKey);
        state.keyringProblem = services_.session.keyringProblem();
        if (state.keyringProblem) log(*state.keyringProblem, LogLevel::error);
    }
    if (auto damaged = services_.settings.takeDamagedFile()) {
        state.settingsResetNotice = StartupRoute::settingsResetMessage(damaged->keys, damaged->keptAs);
        log(*state.settingsResetNotice, LogLevel::error);
    }
    const StartupRoute route = StartupRoute::decide(state);

    std::weak_ptr<AppDelegate> weak = delegate_;
    // What the step that opens does not show is told by the desktop's notifications, or by the
    // tray once it is there where the desktop has none. After the set-up, which makes the tray.
    const auto tell = [weak, notices = route.notices] {
        auto owner = weak.lock();
        if (!owner) return;
        for (const auto& notice : notices) {
            // Each notice goes to the desktop notifier with this callback, which shows the notice
            // in the tray when a tray exists and accepts it. It answers "the tray" then, and an
            // empty string otherwise.
            owner->notifier().notify({notice.title, notice.body, true}, [weak](const DesktopNotifier::Notice& shown) {
                auto self = weak.lock();
                const auto& tray = self ? self->statusBarController() : nullptr;
                return tray && tray->showNotification(shown.title, shown.body) ? std::string("the tray") : std::string();
            });
        }
    };
    // With set-up, the application set-up is posted first, then the notices, while the wizard step
    // opens right away; a model step gets its own window, with an empty message when none is
    // given.
    if (route.runSetup) {
        TaskQueue::mainLoop()->post([weak] {
            if (auto self = weak.lock()) self->setupApplication();
        });
        if (!route.notices.empty()) TaskQueue::mainLoop()->post(tell);
        if (!route.step) return;
        if (*route.step == "model") delegate->showModelSetup(route.message.value_or(""));
        else delegate->showSetupWizard(route.step, route.message);
        return;
    }
    // Without set-up, the delegate opens the wizard on a later turn, with whatever step and
    // message the route holds, and the notices follow.
    TaskQueue::mainLoop()->post([weak, route] {
        if (auto self = weak.lock()) self->showSetupWizard(route.step, route.message);
    });
    if (!route.notices.empty()) TaskQueue::mainLoop()->post(tell);
}

}  // namespace zd
