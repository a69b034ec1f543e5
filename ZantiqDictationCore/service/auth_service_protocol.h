#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "runtime/error.h"

namespace zd {

// What callers need of the token service.
class AuthServiceProtocol {
public:
    virtual ~AuthServiceProtocol() = default;
    // Refreshes the API token whatever its state; reports once, from a worker thread.
    virtual void fetchApiToken(std::function<void(std::expected<void, Error>)> completion) = 0;
    // The API token, refreshed first when it is missing or expired, or when `force` asks for it.
    // Blocks the calling thread; never call it on the main queue.
    virtual std::expected<std::optional<std::string>, Error> getApiToken(bool force) = 0;
    virtual bool isApiTokenValid() = 0;
    // Clears the tokens, then posts userLoggedOut with `error` as its object.
    virtual std::expected<void, Error> logout(std::optional<Error> error) = 0;
    virtual bool hasRefreshToken() = 0;
    virtual bool isFullyAuthenticated() = 0;
};

}  // namespace zd
