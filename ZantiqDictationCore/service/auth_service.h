#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "foundation/device_information.h"
#include "foundation/logger_protocol.h"
#include "runtime/event_bus.h"
#include "service/api_service_protocol.h"
#include "service/auth_service_protocol.h"
#include "service/keychain_service.h"

namespace zd {

// Keeps the API token fresh: exchanges the refresh token for a new API token and refresh token
// when the stored one is missing or expired (or when asked to), answers whether the user is signed
// in, signs the user out and announces every forced sign-out with userLoggedOut.
class AuthService : public AuthServiceProtocol, public std::enable_shared_from_this<AuthService> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Dependencies {
        std::shared_ptr<LoggerProtocol> logger;                 // required
        std::shared_ptr<EventBus> bus;                          // required: where userLoggedOut goes
        std::function<DeviceInformation()> deviceInformation;  // default: this machine's facts
        Clock now;                                              // default: the system clock
    };

    static std::shared_ptr<AuthService> make(std::shared_ptr<KeychainService> keychainService,
                                             std::shared_ptr<APIServiceProtocol> apiService,
                                             Dependencies dependencies = {});

    const std::shared_ptr<KeychainService>& keychainService() const { return keychainService_; }
    const std::shared_ptr<APIServiceProtocol>& apiService() const { return apiService_; }

    void fetchApiToken(std::function<void(std::expected<void, Error>)> completion) override;
    std::expected<std::optional<std::string>, Error> getApiToken(bool force) override;
    bool isApiTokenValid() override;
    std::expected<void, Error> logout(std::optional<Error> error) override;
    bool hasRefreshToken() override;
    bool isFullyAuthenticated() override;

    // Maps a failure of a token operation to what callers are told (and signs the user out on a
    // refused credential).
    Error handleError(const Error& error);

    // The device part of token and sign-in requests: model, processor, whole GiB + " GB".
    static DeviceInformation currentDeviceInformation();

private:
    AuthService(std::shared_ptr<KeychainService> keychainService, std::shared_ptr<APIServiceProtocol> apiService,
                Dependencies dependencies);

    // Only one refresh is ever in flight: the service hands out a new refresh token with every
    // refresh, so a second one would present a spent token. Later callers wait for its outcome.
    std::expected<void, Error> refreshTokenIfNeeded(bool force);
    std::expected<void, Error> performRefresh();
    void postLoggedOut(std::optional<Error> object);

    std::shared_ptr<KeychainService> keychainService_;
    std::shared_ptr<APIServiceProtocol> apiService_;
    std::shared_ptr<LoggerProtocol> logger_;
    std::shared_ptr<EventBus> bus_;
    std::function<DeviceInformation()> deviceInformation_;
    Clock now_;

    std::mutex refreshMutex_;
    std::shared_ptr<std::shared_future<std::expected<void, Error>>> refreshInFlight_;
};

}  // namespace zd
