#pragma once

#include <chrono>
#include <mutex>

#include "platform/google_sign_in.h"
#include "platform/http_transport.h"
#include "platform/url_launcher.h"

namespace zd {

// OAuth 2.0 for installed applications: the browser shows the provider's page, which redirects to
// a listener on 127.0.0.1 that waits for the request of the redirect's path; the code it brings
// is exchanged, with the PKCE verifier, at the token endpoint for the ID token. One sign-in at a
// time: a new one ends the one before as cancelled.
class LoopbackGoogleSignIn final : public GoogleSignIn {
public:
    LoopbackGoogleSignIn(std::shared_ptr<UrlLauncher> opener, std::shared_ptr<HTTPTransport> transport,
                         std::chrono::milliseconds waitForBrowser = std::chrono::minutes(10));

    std::expected<GoogleSignInResult, Error> signIn(const GoogleSignInConfiguration& configuration) override;
    void cancel() override;

    // Percent-encodes everything but the unreserved characters.
    static std::string formEncode(const std::string& text);
    static std::string pkceChallenge(const std::string& verifier);

private:
    std::shared_ptr<UrlLauncher> opener_;
    std::shared_ptr<HTTPTransport> transport_;
    std::chrono::milliseconds waitForBrowser_;
    std::mutex mutex_;
    int cancelFd_ = -1;  // write end of the running sign-in's wake-up pipe
};

}  // namespace zd
