/*
 * Runs a sign-in from the provider's credential to stored tokens. authorizeWithProvider numbers
 * each attempt per provider, blocks on the provider object that providerService caches in
 * providerServices_, and then drops that object unless a newer attempt has started.
 * exchangeOAuthToken sends the credential with the app UUID to the API service. Its callback moves
 * to the main loop, stores the tokens through the keychain service and posts the outcome on the
 * bus. Both maps are shared between threads and guarded by mutex_, and the callback holds only a
 * weak pointer to the service.
 */
#include "service/oauth_service.h"

#include "runtime/task_queue.h"
#include "service/api_service.h"
#include "service/apple_oauth_service.h"
#include "service/auth_service.h"
#include "service/auth_error.h"
#include "service/google_oauth_service.h"
#include "service/service_events.h"

namespace zd {

std::shared_ptr<OAuthService> OAuthService::make(Dependencies dependencies) {
    if (!dependencies.deviceInformation) dependencies.deviceInformation = AuthService::currentDeviceInformation;
    if (!dependencies.now) dependencies.now = [] { return std::chrono::system_clock::now(); };
    // The constructor is private, so std::make_shared cannot reach it. The shared_ptr ownership is
    // what lets weak_from_this work in exchangeOAuthToken.
    return std::shared_ptr<OAuthService>(new OAuthService(std::move(dependencies)));
}

OAuthService::OAuthService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

std::shared_ptr<OAuthProviderService> OAuthService::providerService(OAuthProvider provider) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty entry on first use, which the factory then fills, so later calls
    // for the same provider get the same object.
    auto& entry = providerServices_[provider];
    if (!entry) entry = deps_.makeProvider(provider);
    return entry;
}

bool OAuthService::hasProviderService(OAuthProvider provider) const {
    std::lock_guard lock(mutex_);
    return providerServices_.count(provider) > 0;
}

void OAuthService::announceFailure(Error error) {
    TaskQueue::mainLoop()->post([bus = deps_.bus, error = std::move(error)] {
        bus->post(ServiceEvents::authenticationFailed, error);
    });
}

std::expected<void, Error> OAuthService::authorizeWithProvider(OAuthProvider provider) {
    std::uint64_t attempt = 0;
    {
        std::lock_guard lock(mutex_);
        // Attempts are numbered from 1 per provider. If a first call holds 1 and a second call
        // raises the count to 2, the first sees 2 != 1 after authorize returns and counts as
        // superseded.
        attempt = ++attempts_[provider];
    }
    auto service = providerService(provider);
    auto credential = service->authorize();
    // A sign-in started again with the same provider ended this one: the newer one reports the
    // outcome and keeps the provider object.
    bool superseded = false;
    {
        std::lock_guard lock(mutex_);
        superseded = attempts_[provider] != attempt;
        // Only the latest attempt erases the cached provider, so the next sign-in gets a fresh
        // one.
        if (!superseded) providerServices_.erase(provider);
    }
    if (!credential) {
        // A superseded attempt still returns its error but leaves the announcement to the newer
        // attempt.
        if (!superseded) announceFailure(credential.error());
        return std::unexpected(credential.error());
    }
    // The outcome of the exchange is posted on the bus, never returned; success here means only
    // that the exchange started.
    exchangeOAuthToken(provider, *credential);
    return {};
}

void OAuthService::exchangeOAuthToken(OAuthProvider provider, const std::string& token) {
    auto appUUID = deps_.keychainService->getAppUUID();
    if (!appUUID) {
        announceFailure(Error(AuthError::unknown("Failed to get app UUID")));
        return;
    }
    std::weak_ptr<OAuthService> weak = weak_from_this();
    deps_.apiService->exchangeOAuthCode(
        provider, token, *appUUID, deps_.deviceInformation(), [weak, provider](APIResult<AuthToken> result) {
            TaskQueue::mainLoop()->post([weak, provider, result = std::move(result)] {
                // If the service was destroyed before the answer arrived, nothing is stored or
                // posted.
                auto self = weak.lock();
                if (!self) return;
                if (!result) {
                    self->deps_.bus->post(ServiceEvents::authenticationFailed, result.error());
                    return;
                }
                // Clamping to ±2^40 seconds keeps the addition to the time point from overflowing.
                // For example, 3600 gives now plus one hour, and a negative value gives an expiry
                // already past.
                const auto expiry = self->deps_.now() + std::chrono::seconds(std::clamp<std::int64_t>(
                                                             result->apiTokenExpiresIn(), -(1LL << 40), 1LL << 40));
                auto stored = self->deps_.keychainService->storeTokens(result->apiToken(), expiry, result->refreshToken());
                if (!stored) {
                    self->deps_.bus->post(ServiceEvents::authenticationFailed, stored.error());
                    return;
                }
                // The provider goes along, so that the account can be shown with it.
                self->deps_.bus->post(ServiceEvents::authenticationSucceeded, provider);
            });
        });
}

}  // namespace zd
