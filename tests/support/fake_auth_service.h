#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "runtime/error.h"
#include "service/auth_service_protocol.h"

namespace zd::test {

// An authentication service with or without a refresh token. A token refresh answers
// `refreshResult` on a thread of its own, or, while `holdRefresh` is set, is kept in `held` for
// the test to answer. Counts the refreshes asked for.
class FakeAuthService : public AuthServiceProtocol {
public:
    bool refreshToken = true;
    std::expected<void, Error> refreshResult;
    bool holdRefresh = false;
    std::function<void(std::expected<void, Error>)> held;
    int fetches = 0;

    void fetchApiToken(std::function<void(std::expected<void, Error>)> completion) override {
        ++fetches;
        if (holdRefresh) {
            held = std::move(completion);
            return;
        }
        auto result = refreshResult;
        worker_ = std::thread([completion, result] { completion(result); });
    }
    std::expected<std::optional<std::string>, Error> getApiToken(bool) override { return std::optional<std::string>(); }
    bool isApiTokenValid() override { return false; }
    std::expected<void, Error> logout(std::optional<Error>) override { return {}; }
    bool hasRefreshToken() override { return refreshToken; }
    bool isFullyAuthenticated() override { return false; }
    ~FakeAuthService() override {
        // The last holder may be the answering thread itself.
        if (worker_.joinable()) worker_.get_id() == std::this_thread::get_id() ? worker_.detach() : worker_.join();
    }

private:
    std::thread worker_;
};

}  // namespace zd::test
