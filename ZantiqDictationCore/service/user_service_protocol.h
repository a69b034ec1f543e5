#pragma once

#include <functional>

#include "foundation/user.h"
#include "service/api_service_protocol.h"

namespace zd {

// The signed-in user's account as the rest of the system sees it.
class UserServiceProtocol {
public:
    virtual ~UserServiceProtocol() = default;
    virtual void fetchUser(std::function<void(APIResult<User>)> completion) = 0;
    virtual void updateUser(User user, std::function<void(APIResult<void>)> completion) = 0;
    virtual void deleteAccount(std::function<void(APIResult<void>)> completion) = 0;
};

}  // namespace zd
