#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "foundation/config_manager.h"
#include "platform/url_launcher.h"
#include "platform/web_auth_session.h"
#include "service/oauth_provider_service.h"

namespace zd {

// Sign in with Apple through the product's website in the default browser: the page sends the
// browser back to the application's callback scheme with the state it was given and a code.
class AppleOAuthService : public OAuthProviderService {
public:
    // `waitForBrowser`: how long a page may stay open before the sign-in ends as cancelled.
    AppleOAuthService(std::shared_ptr<ConfigManager> config, std::shared_ptr<UrlLauncher> browser,
                      std::chrono::milliseconds waitForBrowser = std::chrono::minutes(10));

    OAuthProvider providerType() const override { return OAuthProvider::apple; }
    std::shared_ptr<WebAuthSession> webAuthSession() const;
    void setWebAuthSession(std::shared_ptr<WebAuthSession> session);

    // The authorization code of the callback. A second call while one waits starts over: the
    // earlier one ends as `userCanceled`.
    std::expected<std::string, Error> authorize() override;
    void cancel() override;

    // Checks a callback against the state sent with the page: the code, or the error to report.
    static std::expected<std::string, Error> codeFromCallback(const std::string& callbackURL, const std::string& state);

private:
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<UrlLauncher> browser_;
    std::chrono::milliseconds waitForBrowser_;
    mutable std::mutex mutex_;
    std::shared_ptr<WebAuthSession> webAuthSession_;
};

}  // namespace zd
