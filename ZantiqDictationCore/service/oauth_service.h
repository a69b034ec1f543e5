#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/device_information.h"
#include "runtime/event_bus.h"
#include "service/api_service_protocol.h"
#include "service/keychain_service.h"
#include "service/oauth_provider_service.h"

namespace zd {

// Runs one sign-in from the user's click to stored tokens: the provider's credential is exchanged
// at "oauth_callback", the tokens are stored, and the outcome is announced on the main queue with
// authenticationSucceeded or authenticationFailed.
class OAuthService : public std::enable_shared_from_this<OAuthService> {
public:
    using ProviderFactory = std::function<std::shared_ptr<OAuthProviderService>(OAuthProvider)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Dependencies {
        std::shared_ptr<KeychainService> keychainService;       // required
        std::shared_ptr<APIServiceProtocol> apiService;         // required
        std::shared_ptr<EventBus> bus;                          // required: where the outcome goes
        std::function<DeviceInformation()> deviceInformation;  // default: this machine's facts
        ProviderFactory makeProvider;                           // required
        Clock now;                                              // default: the system clock
    };

    static std::shared_ptr<OAuthService> make(Dependencies dependencies);

    // Blocks until the provider has answered and the exchange has started (never call it on the
    // main queue). Fails only with the provider's error, which is also announced, unless a newer
    // sign-in with the same provider started meanwhile and ended this one.
    std::expected<void, Error> authorizeWithProvider(OAuthProvider provider);
    // The provider object of a sign-in under way, or a new one kept until the sign-in ends.
    std::shared_ptr<OAuthProviderService> providerService(OAuthProvider provider);
    // Starts the exchange of a credential; every failure is announced.
    void exchangeOAuthToken(OAuthProvider provider, const std::string& token);

    bool hasProviderService(OAuthProvider provider) const;

private:
    explicit OAuthService(Dependencies dependencies);
    void announceFailure(Error error);

    Dependencies deps_;
    mutable std::mutex mutex_;
    std::map<OAuthProvider::Value, std::shared_ptr<OAuthProviderService>> providerServices_;
    std::map<OAuthProvider::Value, std::uint64_t> attempts_;  // sign-ins started, per provider
};

}  // namespace zd
