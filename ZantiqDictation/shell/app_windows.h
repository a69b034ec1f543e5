#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "windows/preferences_view.h"
#include "wizard/setup_wizard_services.h"

namespace zd {

class DesktopNotifier;
class FeedbackViewModel;
class StatusBarActionDelegate;
class StatusBarController;
class StatusIndicatorViewModel;
class StatusIndicatorWindowController;

// The windows the application delegate makes beside the wizard, preferences, help and feedback.
struct AppWindows {
    // Required: the desktop's notifications, for what the delegate, its dictations and the tray tell.
    std::shared_ptr<DesktopNotifier> notifier;
    // The session's desktop tiles its windows (sway): the program's windows float at their own size.
    bool floatingWindows = false;
    // Optional: tests may leave the tray or the indicator out.
    std::function<std::shared_ptr<StatusBarController>(std::weak_ptr<StatusBarActionDelegate>)> makeStatusBar;
    std::function<std::shared_ptr<StatusIndicatorWindowController>(std::shared_ptr<StatusIndicatorViewModel>)>
        makeIndicator;
    // Optional, as a pair: without them the delegate shows its own splash window.
    std::function<void()> showSplash;
    std::function<void()> closeSplash;
    std::chrono::milliseconds splashMinimum{2000};
    // The setup wizard and the preferences, help and feedback views inside their windows. Tests of
    // the delegate leave them out (they reach the machine's services) and read the windows'
    // view-model state as text instead.
    bool windowContents = false;
    // What the preferences' pages work with, for each preferences window; required with the
    // windows' contents.
    std::function<PreferencesView::Dependencies()> preferences;
    // What the setup wizard's steps work with, for each setup window; empty: the desktop's own only.
    std::function<SetupWizardServices()> wizard;
    // The help window's content (empty: none), and the feedback form's view model (empty: one
    // without an API client, for windows without their contents).
    std::function<QWidget*()> makeHelpView;
    std::function<std::shared_ptr<FeedbackViewModel>()> makeFeedbackViewModel;
};

}  // namespace zd
