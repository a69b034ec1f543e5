#pragma once

#include <memory>

#include "runtime/event_bus.h"
#include "service/keychain_service.h"
#include "service/user_service_protocol.h"

namespace zd {

// Reads, renames and deletes the account. Deleting also wipes the application's settings and the
// stored tokens and announces the logout.
class UserService : public UserServiceProtocol {
public:
    // `tokenStore`: where deletion clears the tokens; `bus`: where the logout is announced.
    UserService(std::shared_ptr<APIServiceProtocol> apiService, std::shared_ptr<KeychainService> tokenStore,
                std::shared_ptr<EventBus> bus);

    const std::shared_ptr<APIServiceProtocol>& apiService() const { return apiService_; }

    void fetchUser(std::function<void(APIResult<User>)> completion) override;
    void updateUser(User user, std::function<void(APIResult<void>)> completion) override;
    // Never blocks; the completion always runs on the main queue, after userLoggedOut on success.
    void deleteAccount(std::function<void(APIResult<void>)> completion) override;

private:
    std::shared_ptr<APIServiceProtocol> apiService_;
    std::shared_ptr<KeychainService> tokenStore_;
    std::shared_ptr<EventBus> bus_;
};

}  // namespace zd
