#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logger_protocol.h"
#include "shell/app_services.h"
#include "shell/app_windows.h"

namespace zd {

class AppDelegate;
class AppUpdater;
class SplashWindowController;

// The launch of the application delegate, from the end of launching until the user is in the
// setup wizard or ready to dictate: the splash, up for at least its minimum time while the
// session's start-up check runs (a check that asks for it logs the user out), the updater once
// the network monitor has answered, the login item on the first run, and the routing into the
// application set-up and the wizard's step. What the program is asked for before the routing
// waits for it and for the work the routing queues. The delegate owns it and is reached weakly
// for the set-up, the wizard and the tray. Made with std::make_shared; main thread, apart from the
// start-up check, which runs on a global queue and holds the services, never the delegate.
class LaunchSequence : public std::enable_shared_from_this<LaunchSequence> {
public:
    LaunchSequence(std::weak_ptr<AppDelegate> delegate, AppServices services, AppWindows windows);
    ~LaunchSequence();
    LaunchSequence(const LaunchSequence&) = delete;
    LaunchSequence& operator=(const LaunchSequence&) = delete;

    // The splash and the check, and the updater once the network monitor has its first answer.
    void start();
    // The splash and the start-up check, joined by one dispatch group; the routing follows.
    void showSplashAndCheckAppStart();
    // The login item on the first run, then the set-up and the wizard's step the state asks for.
    void routeAfterSplash();
    void logoutAfterFailedAppStart();
    void enableLaunchAtLoginOnFirstRun();
    // Runs `action` once the launch has routed and the work the routing queued (the set-up, the
    // wizard's window) is done; at once after that.
    void whenRouted(std::function<void()> action);
    // None until the network monitor has answered; may stay none (no update checks then).
    const std::shared_ptr<AppUpdater>& appUpdater() const { return appUpdater_; }

private:
    void runAfterRouting();
    void log(const std::string& message, LogLevel level);

    std::weak_ptr<AppDelegate> delegate_;
    AppServices services_;
    AppWindows windows_;
    std::unique_ptr<SplashWindowController> splashWindowController_;
    std::shared_ptr<AppUpdater> appUpdater_;
    bool routed_ = false;  // the routing has run
    std::vector<std::function<void()>> afterRouting_;
};

}  // namespace zd
