#pragma once

#include <memory>

namespace zd {

class APIServiceProtocol;
class AuthServiceProtocol;
class ContextServiceProtocol;
class ModelPresetServiceProtocol;
class UserServiceProtocol;
class LaunchAtLoginServiceProtocol;

// The framework's composition root: the services that the completion service, the general
// preferences and the application share, each held through its interface. Members are fixed at
// construction, so a container may be read from any thread without locking.
class AppContainer {
public:
    // The process-wide container, built once (under a once-guard) on first use and never released.
    static std::shared_ptr<AppContainer> live();

    // The default builder: the shared API client, the shared auth service, a new context service,
    // the shared preset store, a new user service over the shared API client and a new
    // launch-at-login service, created or fetched in that order.
    AppContainer();
    // Stores the six services as given; nothing is validated or created.
    AppContainer(std::shared_ptr<APIServiceProtocol> apiService, std::shared_ptr<AuthServiceProtocol> authService,
                 std::shared_ptr<ContextServiceProtocol> contextService,
                 std::shared_ptr<ModelPresetServiceProtocol> modelPresetService,
                 std::shared_ptr<UserServiceProtocol> userService,
                 std::shared_ptr<LaunchAtLoginServiceProtocol> launchAtLoginService);

    std::shared_ptr<APIServiceProtocol> apiService() const { return apiService_; }
    std::shared_ptr<AuthServiceProtocol> authService() const { return authService_; }
    std::shared_ptr<ContextServiceProtocol> contextService() const { return contextService_; }
    std::shared_ptr<ModelPresetServiceProtocol> modelPresetService() const { return modelPresetService_; }
    std::shared_ptr<UserServiceProtocol> userService() const { return userService_; }
    std::shared_ptr<LaunchAtLoginServiceProtocol> launchAtLoginService() const { return launchAtLoginService_; }

private:
    const std::shared_ptr<APIServiceProtocol> apiService_;
    const std::shared_ptr<AuthServiceProtocol> authService_;
    const std::shared_ptr<ContextServiceProtocol> contextService_;
    const std::shared_ptr<ModelPresetServiceProtocol> modelPresetService_;
    const std::shared_ptr<UserServiceProtocol> userService_;
    const std::shared_ptr<LaunchAtLoginServiceProtocol> launchAtLoginService_;
};

}  // namespace zd
