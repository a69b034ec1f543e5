/*
 * Runs the token life cycle against the keychain and the API. getApiToken and fetchApiToken go
 * through refreshTokenIfNeeded, which lets one caller run performRefresh while the others wait on
 * its shared future. performRefresh trades the stored refresh token and the device facts for new
 * tokens and stores them with their expiry. Failures pass through handleError, which turns them
 * into AuthError kinds. Refused credentials clear the keychain and post userLoggedOut on the bus.
 */
#include "service/auth_service.h"

#include <limits>

#include "foundation/api_token_request.h"
#include "foundation/auth_token.h"
#include "foundation/keychain_error.h"
#include "foundation/logger.h"
#include "runtime/task_queue.h"
#include "service/auth_error.h"
#include "service/service_events.h"

namespace zd {

namespace {

// now + seconds, saturating instead of overflowing the clock for absurd lifetimes.
std::chrono::system_clock::time_point addSeconds(std::chrono::system_clock::time_point now, std::int64_t seconds) {
    using namespace std::chrono;
    // The span is clamped to a quarter of the clock's range in seconds. For example, 3600 s gives
    // now plus one hour, while INT64_MAX seconds is cut to that cap and, if it passes the clock's
    // end, gives time_point::max.
    const auto limit = duration_cast<std::chrono::seconds>(system_clock::duration::max()) / 4;
    const auto span = std::chrono::seconds(std::clamp<std::int64_t>(seconds, -limit.count(), limit.count()));
    const auto headroom = system_clock::time_point::max() - now;
    if (span > headroom) return system_clock::time_point::max();
    return now + duration_cast<system_clock::duration>(span);
}

}  // namespace

// Built with new because the constructor is private. A shared_ptr owner is needed because
// fetchApiToken and performRefresh use shared_from_this and weak_from_this.
std::shared_ptr<AuthService> AuthService::make(std::shared_ptr<KeychainService> keychainService,
                                               std::shared_ptr<APIServiceProtocol> apiService, Dependencies dependencies) {
    return std::shared_ptr<AuthService>(
        new AuthService(std::move(keychainService), std::move(apiService), std::move(dependencies)));
}

// The logger and the bus are used later without a null check, so callers must supply them; the
// device facts and the clock fall back to defaults.
AuthService::AuthService(std::shared_ptr<KeychainService> keychainService, std::shared_ptr<APIServiceProtocol> apiService,
                         Dependencies d)
    : keychainService_(std::move(keychainService)),
      apiService_(std::move(apiService)),
      logger_(std::move(d.logger)),
      bus_(std::move(d.bus)),
      deviceInformation_(d.deviceInformation ? std::move(d.deviceInformation)
                                             : std::function<DeviceInformation()>(currentDeviceInformation)),
      now_(d.now ? std::move(d.now) : Clock([] { return std::chrono::system_clock::now(); })) {}

void AuthService::postLoggedOut(std::optional<Error> object) {
    bus_->post(ServiceEvents::userLoggedOut, std::move(object));
}

// Always refreshes, on a worker thread. The captured pointer keeps the service alive until the
// completion has run, and a failure arrives already mapped by handleError.
void AuthService::fetchApiToken(std::function<void(std::expected<void, Error>)> completion) {
    auto self = shared_from_this();
    TaskQueue::workerPool()->post([self, completion = std::move(completion)] {
        auto result = self->refreshTokenIfNeeded(true);
        if (result) {
            completion({});
        } else {
            completion(std::unexpected(self->handleError(result.error())));
        }
    });
}

std::expected<std::optional<std::string>, Error> AuthService::getApiToken(bool force) {
    // handleError may also sign the user out on an HTTP 401 or 403.
    if (auto refreshed = refreshTokenIfNeeded(force); !refreshed) return std::unexpected(handleError(refreshed.error()));
    auto token = keychainService_->getAPIToken();
    if (!token) return std::unexpected(handleError(token.error()));
    return *token;
}

// Valid only when now is strictly before the stored expiry, so an expiry equal to now counts as
// expired.
bool AuthService::isApiTokenValid() {
    auto expiry = keychainService_->getAPITokenExpiry();
    // An expiry that cannot be read, for example one that fails to decrypt, is treated as corrupt,
    // and both the API token and its expiry are removed.
    if (!expiry) {
        logger_->error("Error accessing API token expiry in keychain: " + expiry.error().userMessage());
        if (auto removed = keychainService_->removeAPITokenData(); !removed) {
            logger_->error("Failed to clean up potentially corrupted token data: " + removed.error().userMessage());
        }
        return false;
    }
    // With no expiry the token is kept but reported invalid, so the next unforced getApiToken
    // refreshes.
    if (!*expiry) {
        logger_->info("No API token expiry date found in keychain");
        return false;
    }
    if (now_() < **expiry) return true;
    logger_->info("Removing expired API token from keychain");
    if (auto removed = keychainService_->removeAPITokenData(); !removed) {
        logger_->error("Failed to remove expired API token data: " + removed.error().userMessage());
    }
    return false;
}

// If clearing fails, the error is returned and no userLoggedOut is posted.
std::expected<void, Error> AuthService::logout(std::optional<Error> error) {
    if (auto cleared = keychainService_->clearTokens(); !cleared) return cleared;
    postLoggedOut(std::move(error));
    return {};
}

bool AuthService::hasRefreshToken() {
    auto token = keychainService_->getRefreshToken();
    return token && token->has_value();
}

bool AuthService::isFullyAuthenticated() {
    if (!hasRefreshToken()) return false;
    auto token = keychainService_->getAPIToken();
    if (!token || !token->has_value()) return false;
    // This check deletes an expired API token as a side effect.
    return isApiTokenValid();
}

// Without force, a present and unexpired token returns here, and isApiTokenValid may delete an
// expired one on the way.
std::expected<void, Error> AuthService::refreshTokenIfNeeded(bool force) {
    if (!force) {
        auto token = keychainService_->getAPIToken();
        if (!token) return std::unexpected(token.error());
        if (*token && isApiTokenValid()) return {};
    }
    // Every caller makes a promise, but only the one that installs its future runs the refresh and
    // fulfils it.
    std::shared_ptr<std::shared_future<std::expected<void, Error>>> flight;
    std::promise<std::expected<void, Error>> promise;
    {
        std::lock_guard lock(refreshMutex_);
        flight = refreshInFlight_;
        if (!flight) {
            refreshInFlight_ = std::make_shared<std::shared_future<std::expected<void, Error>>>(promise.get_future().share());
        }
    }
    // A forced caller that arrives during an unforced refresh takes that refresh's result instead
    // of starting another.
    if (flight) return flight->get();  // a refresh is under way: its outcome is ours

    auto result = performRefresh();
    {
        std::lock_guard lock(refreshMutex_);
        // Cleared before the promise is fulfilled, so a caller arriving after this point starts a
        // fresh refresh rather than reusing a finished one.
        refreshInFlight_.reset();
    }
    promise.set_value(result);
    return result;
}

// A missing refresh token clears the keychain and posts noRefreshToken. Otherwise the request
// carries the refresh token, the app UUID (created on first use) and the device facts.
std::expected<void, Error> AuthService::performRefresh() {
    auto refreshToken = keychainService_->getRefreshToken();
    if (!refreshToken) return std::unexpected(refreshToken.error());
    if (!*refreshToken) {
        if (auto cleared = keychainService_->clearTokens(); !cleared) return cleared;
        postLoggedOut(Error(AuthError::noRefreshToken()));
        return std::unexpected(Error(AuthError::noRefreshToken()));
    }
    auto appUUID = keychainService_->getAppUUID();
    if (!appUUID) return std::unexpected(appUUID.error());
    ApiTokenRequest request(**refreshToken, DeviceAuthRequest(*appUUID, deviceInformation_()));
    auto body = JSONCoding::encode(request);
    if (!body) return std::unexpected(Error(AuthError::encodingFailed()));

    std::weak_ptr<AuthService> weak = weak_from_this();
    // Holds only a weak pointer, so a reply that comes after the service is gone fails as
    // unexpectedResponseFormat. A failure to store the tokens is reported as decodingFailed.
    auto parser = [weak](const Bytes& data) -> APIResult<void> {
        auto self = weak.lock();
        if (!self) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
        auto token = JSONCoding::decode<AuthToken>(data);
        if (!token) return std::unexpected(Error(AuthError::decodingFailed(token.error())));
        const auto expiry = addSeconds(self->now_(), token->apiTokenExpiresIn());
        if (auto stored = self->keychainService_->storeTokens(token->apiToken(), expiry, token->refreshToken()); !stored)
            return std::unexpected(Error(AuthError::decodingFailed(stored.error())));
        return {};
    };
    // The promise turns sendRequest's callback into a blocking wait on the calling thread.
    auto answer = std::make_shared<std::promise<APIResult<void>>>();
    auto future = answer->get_future();
    apiService_->sendRequest<void>("auth_api_token", std::nullopt, std::move(*body), std::nullopt, parser,
                                   [answer](APIResult<void> result) { answer->set_value(std::move(result)); });
    auto result = future.get();
    if (result) return {};
    if (const auto* apiError = result.error().as<APIError>()) {
        const auto status = apiError->statusCode();
        // HTTP 403, 404 or 422, read whatever the APIError kind, drops the stored credentials.
        // userLoggedOut carries the original error and is posted only if the clearing succeeds.
        if (status && (*status == 403 || *status == 404 || *status == 422)) {
            if (keychainService_->clearTokens()) postLoggedOut(result.error());
        }
    }
    return std::unexpected(result.error());
}

// Only an APIError of kind httpError gives a status here, so an httpError with 503 yields
// serverError. Keychain errors pass through unchanged. Unmatched API errors and anything else
// become unknown with their text.
Error AuthService::handleError(const Error& error) {
    const std::string description = error.userMessage();
    auto log = [this](const std::string& line) { logger_->error(line); };
    if (const auto* apiError = error.as<APIError>()) {
        const auto status = apiError->kind() == APIError::Kind::httpError ? apiError->statusCode() : std::nullopt;
        if (status && (*status == 401 || *status == 403)) {
            // The caller gets unauthorized even when clearing fails; only the event depends on the
            // clearing.
            if (keychainService_->clearTokens()) postLoggedOut(Error(AuthError::unauthorized()));
            return Error(AuthError::unauthorized());
        }
        if (status && *status == 404) {
            log("API resource not found: " + description);
            return Error(AuthError::unknown("API resource not found"));
        }
        if (status && *status == 429) {
            log("Rate limit exceeded: " + description);
            return Error(AuthError::rateLimitExceeded());
        }
        if (status && *status >= 500 && *status <= 599) {
            log("Server error: " + description);
            return Error(AuthError::serverError());
        }
        log("Unknown API error: " + description);
        return Error(AuthError::unknown(description));
    }
    if (error.is<KeychainError>()) {
        log("Keychain error: " + description);
        return error;
    }
    if (const auto* network = error.as<NetworkError>()) {
        if (network->kind() == NetworkError::Kind::notConnected ||
            network->kind() == NetworkError::Kind::connectionLost) {
            log("Network connectivity error: " + description);
            return Error(AuthError::networkConnectivity());
        }
        if (network->kind() == NetworkError::Kind::timedOut) {
            log("Network timeout: " + description);
            return Error(AuthError::networkTimeout());
        }
        log("Network error: " + description);
        return Error(AuthError::networkError(error));
    }
    log("Unexpected error in auth operation: " + description);
    return Error(AuthError::unknown(description));
}

}  // namespace zd
