/*
 * Implements the user service on top of the API service. Fetching and updating the user pass
 * straight through. Deletion posts to the worker pool, asks the API to delete the user, then moves
 * to the main loop to reset settings, clear the stored tokens and post userLoggedOut, stopping at
 * the first failure.
 */
#include "service/user_service.h"

#include "platform/settings.h"
#include "runtime/task_queue.h"
#include "service/keychain_service.h"
#include "service/service_events.h"

namespace zd {

UserService::UserService(std::shared_ptr<APIServiceProtocol> apiService, std::shared_ptr<KeychainService> tokenStore,
                         std::shared_ptr<EventBus> bus)
    : apiService_(std::move(apiService)), tokenStore_(std::move(tokenStore)), bus_(std::move(bus)) {}

void UserService::fetchUser(std::function<void(APIResult<User>)> completion) {
    apiService_->fetchUser(std::move(completion));
}

void UserService::updateUser(User user, std::function<void(APIResult<void>)> completion) {
    apiService_->updateUser(std::move(user), std::move(completion));
}

void UserService::deleteAccount(std::function<void(APIResult<void>)> completion) {
    // The work holds what it needs, not the service: the caller may drop the service meanwhile.
    auto api = apiService_;
    auto store = tokenStore_;
    auto bus = bus_;
    // deleteAccount only posts and returns; the API request is issued from a worker-pool thread.
    TaskQueue::workerPool()->post([api, store, bus, completion = std::move(completion)]() mutable {
        api->deleteUser([store, bus, completion = std::move(completion)](APIResult<void> result) mutable {
            TaskQueue::mainLoop()->post([store, bus, result = std::move(result), completion = std::move(completion)] {
                // A failed deletion hands the API error on unchanged and leaves settings, tokens
                // and the bus untouched.
                if (!result) return completion(std::move(result));
                Settings::resetAll();
                // Settings are already reset by the time token clearing can fail; that error
                // reaches the completion and no logout is posted.
                if (auto cleared = store->clearTokens(); !cleared) return completion(std::move(cleared));
                bus->post(ServiceEvents::userLoggedOut, std::nullopt);
                completion({});
            });
        });
    });
}

}  // namespace zd
