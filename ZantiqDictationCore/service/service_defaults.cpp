// What the root hands the service client and the account: when a request may go out, and the device it names.
#include "foundation/config_manager.h"
#include "foundation/device_information_service.h"
#include "foundation/network_monitor.h"
#include "service/api_service.h"
#include "service/auth_service.h"
#include "service/service_reachability.h"

namespace zd {

DeviceInformation AuthService::currentDeviceInformation() {
    DeviceInformationService device;
    return DeviceInformation(device.getDeviceModel(), device.getCPUModel(), std::to_string(device.getRAMInGB()) + " GB");
}

std::function<bool()> APIService::networkAvailability(std::shared_ptr<ConfigManager> config,
                                                      std::shared_ptr<NetworkMonitor> monitor) {
    // A service on this machine or its link is reached without a default route: only a service
    // elsewhere waits for the machine's network.
    return [config = std::move(config), monitor = std::move(monitor)] {
        if (ServiceReachability::isOnThisLink(ServiceReachability::serviceAddress(*config))) return true;
        return !monitor || monitor->waitForInitialization(5.0);
    };
}

}  // namespace zd
