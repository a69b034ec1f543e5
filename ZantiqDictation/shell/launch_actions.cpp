#include "shell/launch_actions.h"

#include <stdexcept>

#include "foundation/logger_protocol.h"
#include "platform/window_activation.h"
#include "runtime/task_queue.h"
#include "shell/app_delegate.h"
#include "shell/preferences_window_controller.h"
#include "shell/window_activator.h"

namespace zd {

using Action = LaunchRequest::Action;

LaunchActions::LaunchActions(std::weak_ptr<AppDelegate> delegate, std::shared_ptr<LoggerProtocol> logger,
                             DeliverCallback deliverCallback)
    : delegate_(std::move(delegate)), logger_(std::move(logger)), deliverCallback_(std::move(deliverCallback)) {
    if (!deliverCallback_) throw std::invalid_argument("LaunchActions needs the sign-in's callback delivery");
}

void LaunchActions::handle(const LaunchRequest& request) {
    for (const auto& url : request.callbacks) deliverCallback_(url);
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // A start that only carried a sign-in callback: the wizard comes forward when the sign-in
    // completes.
    if (request.action == Action::open && !request.callbacks.empty()) {
        WindowActivation::completeStartup(request.activation.startupId);
        return;
    }
    const auto option = LaunchRequest::optionName(request.action);
    if (logger_) logger_->info("Launch request: " + std::string(option.empty() ? "open" : option));
    // Before the routing there is neither a wizard nor a set-up to act on.
    delegate->whenRouted([this, request] { perform(request); });
}

void LaunchActions::perform(const LaunchRequest& request) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    AppDelegate& d = *delegate;
    const ActivationHint& hint = request.activation;
    bool showsWindow = true;
    switch (request.action) {
        case Action::open: showMainWindow(d, hint); break;
        case Action::toggle:
            if (d.isAppInitialized()) {
                d.toggleDictation();
                showsWindow = false;
            } else {
                showMainWindow(d, hint);
            }
            break;
        case Action::cancel:
            d.dictation().cancelOperation();
            showsWindow = false;
            break;
        case Action::preferences:
            if (d.isAppInitialized()) showPreferences(d, hint, false);
            else showWizard(d, hint, true);
            break;
        case Action::setup: showWizard(d, hint, false); break;
        case Action::quit:
            d.quit();
            showsWindow = false;
            break;
        case Action::help: showsWindow = false; break;
    }
    // The launcher shows the start as under way until it hears it is complete.
    if (!showsWindow) WindowActivation::completeStartup(hint.startupId);
}

void LaunchActions::showMainWindow(AppDelegate& d, const ActivationHint& hint) {
    if (d.setupWindow()) showWizard(d, hint, true);
    else if (d.isAppInitialized() && d.isSetupComplete()) showPreferences(d, hint, true);
    else showWizard(d, hint, true);
}

void LaunchActions::showWizard(AppDelegate& d, const ActivationHint& hint, bool keepStep) {
    // An open wizard keeps its step and its message when the user only looks for it.
    if (keepStep && d.setupWindow()) {
        d.setActivationPolicy(ActivationPolicy::Value::regular);
        d.setupWindow()->bringToFront();
        WindowActivator::activate(d.setupWindow(), hint);
        return;
    }
    d.showSetupWizard(std::nullopt, std::nullopt);
    // The window is made on a later turn of the main queue: activate it after that.
    TaskQueue::mainLoop()->post([weak = delegate_, hint] {
        if (auto self = weak.lock(); self && self->setupWindow()) WindowActivator::activate(self->setupWindow(), hint);
    });
}

void LaunchActions::showPreferences(AppDelegate& d, const ActivationHint& hint, bool keepTab) {
    if (keepTab && d.preferencesWindowController()) {
        d.setActivationPolicy(ActivationPolicy::Value::regular);
        d.preferencesWindowController()->showWindow();
    } else {
        d.showPreferences(0, false);
    }
    if (d.preferencesWindowController()) WindowActivator::activate(d.preferencesWindowController()->window(), hint);
}

}  // namespace zd
