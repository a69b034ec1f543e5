/*
 * Builds a Google sign-in configuration from the settings under "oauth.providers.google." and
 * returns the ID token that the sign-in client reports. A missing client ID, or a result without
 * an ID token, fails as unknown. Any other sign-in failure passes through unchanged, and cancel
 * goes straight to the client.
 */
#include "service/google_oauth_service.h"

#include "service/auth_error.h"

namespace zd {

namespace {

// A missing key and a non-string value both read as empty, so a numeric client ID counts as
// missing.
std::string configText(const ConfigManager& config, const char* keyPath) {
    auto value = config.get(keyPath);
    return value && value->isString() ? *value->asString() : std::string();
}

}  // namespace

GoogleOAuthService::GoogleOAuthService(std::shared_ptr<ConfigManager> config, std::shared_ptr<GoogleSignIn> client)
    : config_(std::move(config)), client_(std::move(client)) {}

void GoogleOAuthService::cancel() { client_->cancel(); }

std::expected<std::string, Error> GoogleOAuthService::authorize() {
    GoogleSignInConfiguration configuration;
    configuration.clientID = configText(*config_, "oauth.providers.google.client_id");
    if (configuration.clientID.empty())
        return std::unexpected(Error(AuthError::unknown("Google client ID is missing in config.")));
    configuration.authorizationEndpoint = configText(*config_, "oauth.providers.google.authorization_endpoint");
    configuration.tokenEndpoint = configText(*config_, "oauth.providers.google.token_endpoint");
    // The secret is set only when it is non-empty; the endpoints are passed on even when empty.
    if (auto secret = configText(*config_, "oauth.providers.google.client_secret"); !secret.empty())
        configuration.clientSecret = secret;

    auto result = client_->signIn(configuration);
    if (!result) return std::unexpected(result.error());
    if (!result->idToken) return std::unexpected(Error(AuthError::unknown("Google OAuth error: Missing ID token.")));
    return *result->idToken;
}

}  // namespace zd
