#include "viewmodels/general_preferences_view_model.h"

#include "foundation/launch_at_login_service.h"
#include "foundation/logger.h"
#include "viewmodels/app_container.h"

namespace zd {

namespace {

// The stored setting, true when the key holds nothing.
bool storedLaunchAtLogin(const UserDefaults& defaults) {
    return defaults.hasObject(GeneralPreferencesViewModel::launchAtLoginKey)
               ? defaults.boolean(GeneralPreferencesViewModel::launchAtLoginKey)
               : true;
}

}  // namespace

GeneralPreferencesViewModel::GeneralPreferencesViewModel(std::shared_ptr<LaunchAtLoginServiceProtocol> service,
                                                         std::shared_ptr<UserDefaults> defaults,
                                                         std::shared_ptr<LoggerProtocol> logger)
    : launchAtLoginService(service ? std::move(service) : std::make_shared<LaunchAtLoginService>()),
      userDefaults(defaults ? std::move(defaults) : UserDefaults::standard()),
      launchAtLogin(storedLaunchAtLogin(*userDefaults)),
      logger_(logger ? std::move(logger) : Logger::shared()) {
    launchAtLogin.didSet([this](bool value) {
        userDefaults->set(launchAtLoginKey, value);
        if (!isSyncing_) updateLaunchAtLoginService(value);
    });
    publishes(launchAtLogin);
}

GeneralPreferencesViewModel::GeneralPreferencesViewModel(const AppContainer& container)
    : GeneralPreferencesViewModel(container.launchAtLoginService(), UserDefaults::standard()) {}

void GeneralPreferencesViewModel::syncWithService() {
    const bool systemState = launchAtLoginService->isEnabled();
    if (systemState == launchAtLogin.get()) return;
    isSyncing_ = true;
    launchAtLogin = systemState;
    isSyncing_ = false;
}

void GeneralPreferencesViewModel::updateLaunchAtLoginService(bool enabled) {
    auto result = enabled ? launchAtLoginService->enable() : launchAtLoginService->disable();
    if (!result) {
        logger_->log("Failed to update launch at login: " + result.error().plainDescription(),
                     LogCategory::defaultCategory, LogLevel::error);
    }
}

}  // namespace zd
