/*
 * Keeps the start-at-login setting and the system login item in step. The setting's didSet action
 * stores every assignment in settings and, unless a sync is running, applies it to the login-item
 * service. syncWithService() reads the service's real state and assigns it with isSyncing_ raised,
 * so the value is stored but not applied back. Failures are only logged, and only when a logger
 * was given.
 */
#include "viewmodels/general_preferences_view_model.h"

#include <stdexcept>

#include "foundation/logger.h"
#include "foundation/settings_accessors.h"
#include "viewmodels/app_container.h"

namespace zd {

namespace {

// Runs in the member initializer, so the constructor throws before the setting is read or any
// action is installed.
std::shared_ptr<LaunchAtLoginServiceProtocol> required(std::shared_ptr<LaunchAtLoginServiceProtocol> service) {
    if (!service) throw std::invalid_argument("GeneralPreferencesViewModel needs the launch-at-login service");
    return service;
}

}  // namespace

GeneralPreferencesViewModel::GeneralPreferencesViewModel(std::shared_ptr<LaunchAtLoginServiceProtocol> service,
                                                         std::shared_ptr<Settings> defaults,
                                                         std::shared_ptr<LoggerProtocol> logger)
    : launchAtLoginService(required(std::move(service))),
      settings(std::move(defaults)),
      launchAtLogin(zd::launchAtLogin(*settings)),
      logger_(std::move(logger)) {
    // Installed after the initial value was read from settings, so construction writes nothing
    // back and does not touch the login item.
    launchAtLogin.didSet([this](bool value) {
        setLaunchAtLogin(*settings, value);
        if (!isSyncing_) updateLaunchAtLoginService(value);
    });
    publishes(launchAtLogin);
}

GeneralPreferencesViewModel::GeneralPreferencesViewModel(const AppContainer& container, std::shared_ptr<Settings> settings,
                                                         std::shared_ptr<LoggerProtocol> logger)
    : GeneralPreferencesViewModel(container.launchAtLoginService(), std::move(settings), std::move(logger)) {}

void GeneralPreferencesViewModel::syncWithService() {
    const bool systemState = launchAtLoginService->isEnabled();
    // Equal states return early; otherwise the assignment would still run didSet, which stores
    // even equal values.
    if (systemState == launchAtLogin.get()) return;
    isSyncing_ = true;
    launchAtLogin = systemState;
    isSyncing_ = false;
}

void GeneralPreferencesViewModel::updateLaunchAtLoginService(bool enabled) {
    // A failed enable or disable leaves the setting as assigned, so setting and login item may
    // differ until the next syncWithService().
    auto result = enabled ? launchAtLoginService->enable() : launchAtLoginService->disable();
    if (!result) {
        if (logger_) logger_->error("Failed to update launch at login: " + result.error().plainDescription());
    }
}

}  // namespace zd
