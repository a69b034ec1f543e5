#pragma once

#include <memory>

#include "foundation/launch_at_login_service_protocol.h"
#include "foundation/logger_protocol.h"
#include "platform/settings.h"
#include "viewmodels/observable_setting.h"
#include "viewmodels/observable_object.h"

namespace zd {

class AppContainer;

// The General tab's one setting: start at login. Every assignment stores the setting and applies
// it to the login item; syncWithService() copies the login item's real state back without
// applying it again. A failure of the login item is only logged. Main thread only.
class GeneralPreferencesViewModel : public ObservableObject {
public:
    // Over the setting in `settings`; no `logger`: a failure of the login item is not logged.
    // Throws std::invalid_argument without `launchAtLoginService`.
    GeneralPreferencesViewModel(std::shared_ptr<LaunchAtLoginServiceProtocol> launchAtLoginService,
                                std::shared_ptr<Settings> settings,
                                std::shared_ptr<LoggerProtocol> logger = nullptr);
    // The container's login-item service.
    GeneralPreferencesViewModel(const AppContainer& container, std::shared_ptr<Settings> settings,
                                std::shared_ptr<LoggerProtocol> logger);

    const std::shared_ptr<LaunchAtLoginServiceProtocol> launchAtLoginService;
    const std::shared_ptr<Settings> settings;
    bool isSyncing() const { return isSyncing_; }
    ObservableSetting<bool> launchAtLogin;

    void syncWithService();

protected:
    // Applies the setting to the login item; a failure is logged and nothing is reverted.
    void updateLaunchAtLoginService(bool enabled);

private:
    std::shared_ptr<LoggerProtocol> logger_;
    bool isSyncing_ = false;
};

}  // namespace zd
