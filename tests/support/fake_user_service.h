#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "service/user_service_protocol.h"

namespace zd::test {

// A user service that keeps every request, so the test answers it when it wants (or never).
class FakeUserService : public UserServiceProtocol {
public:
    std::vector<std::function<void(APIResult<User>)>> fetches;
    std::vector<std::pair<User, std::function<void(APIResult<void>)>>> updates;
    std::vector<std::function<void(APIResult<void>)>> deletions;

    void fetchUser(std::function<void(APIResult<User>)> completion) override { fetches.push_back(std::move(completion)); }
    void updateUser(User user, std::function<void(APIResult<void>)> completion) override {
        updates.emplace_back(std::move(user), std::move(completion));
    }
    void deleteAccount(std::function<void(APIResult<void>)> completion) override {
        deletions.push_back(std::move(completion));
    }
};

}  // namespace zd::test
