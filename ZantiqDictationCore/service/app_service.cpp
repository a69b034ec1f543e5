/*
 * Decides at start-up whether the stored session survives. Without a refresh token the user stays
 * signed in at once. Otherwise the auth service is asked for an API token, and the refresh's
 * outcome becomes an AppStartResult. The refresh callback holds the service only weakly, so a
 * service released in the meantime reports a serviceGone failure without asking for a logout.
 * Errors that are not an AuthError keep the user signed in and pass the error on. So does every
 * auth kind except a missing or refused refresh token.
 */
#include "service/app_service.h"

#include "service/auth_error.h"

namespace zd {

std::shared_ptr<AppService> AppService::make(std::shared_ptr<AuthServiceProtocol> authService,
                                             std::shared_ptr<LoggerProtocol> logger) {
    // The constructor is protected, which make_shared cannot reach, so the object is built with
    // new. It must be owned by a shared_ptr before handleAppStart runs, or weak_from_this is empty
    // and every refresh ends as serviceGone.
    return std::shared_ptr<AppService>(new AppService(std::move(authService), std::move(logger)));
}

AppService::AppService(std::shared_ptr<AuthServiceProtocol> authService, std::shared_ptr<LoggerProtocol> logger)
    : authService_(std::move(authService)), logger_(std::move(logger)) {}

void AppService::handleAppStart(std::function<void(AppStartResult)> completion) {
    if (!authService_->hasRefreshToken()) {
        completion(AppStartResult(true, std::nullopt, false));
        return;
    }
    std::weak_ptr<AppService> weak = weak_from_this();
    authService_->fetchApiToken([weak, completion](std::expected<void, Error> result) {
        auto self = weak.lock();
        if (!self) {
            // Not a success, yet no logout either: the caller leaves the stored session as it is.
            completion(AppStartResult(false, Error(AppStartError{}), false));
            return;
        }
        self->logger_->info("Token refresh result: " +
                               (result ? std::string("success") : "failure(" + result.error().plainDescription() + ")"));
        if (result) {
            completion(AppStartResult(true, std::nullopt, false));
        } else {
            self->handleTokenRefreshError(result.error(), completion);
        }
    });
}

void AppService::handleTokenRefreshError(const Error& error, const std::function<void(AppStartResult)>& completion) {
    const std::string description = error.userMessage();
    const AuthError* auth = error.as<AuthError>();
    if (!auth) {
        logger_->warning("Error during token refresh: " + description);
        completion(AppStartResult(true, error, false));
        return;
    }
    switch (auth->kind()) {
        case AuthError::Kind::networkError:
        case AuthError::Kind::rateLimitExceeded:
        case AuthError::Kind::serverError:
        case AuthError::Kind::networkConnectivity:
        case AuthError::Kind::networkTimeout:
            logger_->warning("Recoverable error during token refresh: " + description);
            completion(AppStartResult(true, error, false));
            return;
        case AuthError::Kind::noRefreshToken:
        case AuthError::Kind::unauthorized:
            logger_->error("Authentication error during app startup. User will be logged out. Error: " + description);
            completion(AppStartResult(false, error, true));
            return;
        // Any AuthError kind not listed above lands here and, like a non-auth error, keeps the
        // user signed in while reporting the error.
        default:
            logger_->warning("Non-critical error during token refresh: " + description);
            completion(AppStartResult(true, error, false));
            return;
    }
}

}  // namespace zd
