// The process-wide instances of the service client and account, wired to each other and to the
// foundation's shared services.
#include "foundation/config_manager.h"
#include "foundation/device_information_service.h"
#include "foundation/logger.h"
#include "foundation/network_monitor.h"
#include "service/api_service.h"
#include "service/app_service.h"
#include "service/auth_service.h"
#include "service/service_reachability.h"
#include "service/oauth_service.h"
#include "service/user_service.h"

namespace zd {

DeviceInformation AuthService::currentDeviceInformation() {
    DeviceInformationService device;
    return DeviceInformation(device.getDeviceModel(), device.getCPUModel(), std::to_string(device.getRAMInGB()) + " GB");
}

APIService::Dependencies APIService::withDefaults(Dependencies d) {
    if (!d.networkAvailable) {
        // A service on this machine or its link is reached without a default route: only a
        // service elsewhere waits for the machine's network.
        d.networkAvailable = [config = d.config ? d.config : ConfigManager::shared()] {
            if (ServiceReachability::isOnThisLink(ServiceReachability::serviceAddress(*config))) return true;
            return NetworkMonitor::shared()->waitForInitialization(5.0);
        };
    }
    // Looked up on use: the auth service holds this client, so neither keeps the other alive.
    if (!d.tokenProvider) d.tokenProvider = [](bool force) { return AuthService::shared()->getApiToken(force); };
    return d;
}

std::shared_ptr<APIService> APIService::shared() {
    static std::shared_ptr<APIService> instance = make({ConfigManager::shared(), Logger::shared(), nullptr, nullptr, nullptr});
    return instance;
}

std::shared_ptr<AuthService> AuthService::shared() {
    static std::shared_ptr<AuthService> instance =
        make(KeychainService::shared(), APIService::shared(), {Logger::shared(), currentDeviceInformation, nullptr});
    return instance;
}

std::shared_ptr<AppService> AppService::shared() {
    static std::shared_ptr<AppService> instance = make(AuthService::shared(), Logger::shared());
    return instance;
}

std::shared_ptr<UserService> UserService::shared() {
    static std::shared_ptr<UserService> instance = std::make_shared<UserService>(APIService::shared());
    return instance;
}

std::shared_ptr<OAuthService> OAuthService::shared() {
    static std::shared_ptr<OAuthService> instance = make({});
    return instance;
}

}  // namespace zd
