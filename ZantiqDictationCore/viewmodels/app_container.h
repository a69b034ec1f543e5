#pragma once

#include <memory>

namespace zd {

class APIServiceProtocol;
class AuthServiceProtocol;
class ContextServiceProtocol;
class ModelPresetServiceProtocol;
class UserServiceProtocol;
class LaunchAtLoginServiceProtocol;

// The services that the completion service, the general preferences and the application share,
// each held through its interface; the program's root builds it. Members are fixed at
// construction, so a container may be read from any thread without locking.
class AppContainer {
public:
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
