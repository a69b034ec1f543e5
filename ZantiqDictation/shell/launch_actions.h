#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/logger_protocol.h"
#include "shell/launch_request.h"

namespace zd {

class AppDelegate;

// Carries out what a start of the program asked for: the first start's own request and every
// request a later start hands over. Sign-in callbacks go to the waiting sign-in at once; an
// action waits until the launch has routed into the wizard or the application set-up, then:
//   open         the open wizard, else Preferences when the setup is complete, else the wizard
//   toggle       starts or stops a dictation, as the recording hotkey (the wizard before the set-up)
//   cancel       cancels the dictation under way, as Escape
//   preferences  Preferences at General, as the tray's Settings (the wizard before the set-up)
//   setup        the wizard, as the tray's Setup
//   quit         quits, as the tray's Quit
// A window it shows comes to the front with the start's activation hint. Main thread.
class LaunchActions {
public:
    using DeliverCallback = std::function<bool(const std::string& url)>;

    // `deliverCallback` hands a sign-in callback to the sign-in waiting for it; required.
    LaunchActions(std::weak_ptr<AppDelegate> delegate, std::shared_ptr<LoggerProtocol> logger,
                  DeliverCallback deliverCallback);

    void handle(const LaunchRequest& request);

private:
    void perform(const LaunchRequest& request);
    void showMainWindow(AppDelegate& delegate, const ActivationHint& hint);
    void showWizard(AppDelegate& delegate, const ActivationHint& hint, bool keepStep);
    void showPreferences(AppDelegate& delegate, const ActivationHint& hint, bool keepTab);

    std::weak_ptr<AppDelegate> delegate_;
    std::shared_ptr<LoggerProtocol> logger_;
    DeliverCallback deliverCallback_;
};

}  // namespace zd
