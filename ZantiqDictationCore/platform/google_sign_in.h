#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "runtime/error.h"

namespace zd {

class UrlLauncher;

// Where and as whom the application signs in with Google (OAuth 2.0 for installed applications).
struct GoogleSignInConfiguration {
    std::string clientID;
    std::optional<std::string> clientSecret;  // only when the provider asks one of desktop clients
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string scope = "openid email profile";
};

// A failure of the Google sign-in itself (the provider's codes: -5 is a cancelled sign-in).
struct GoogleSignInError {
    enum Code : long { unknown = -1, keychain = -2, hasNoAuthInKeychain = -4, canceled = -5, emm = -6, scopesAlreadyGranted = -8, mismatchWithCurrentUser = -9 };
    Code code = unknown;
    std::string message;

    std::string userMessage() const { return message; }
    std::string plainDescription() const {
        return "Error Domain=com.google.GIDSignIn Code=" + std::to_string(code) + " \"" + message + "\"";
    }
    bool operator==(const GoogleSignInError&) const = default;
};

// The signed-in user as far as the sign-in reports it.
struct GoogleSignInResult {
    std::optional<std::string> idToken;
};

// Signs the user in with Google in the default browser. Blocks the calling thread (never the main
// queue) until the sign-in ends.
class GoogleSignIn {
public:
    virtual ~GoogleSignIn() = default;
    virtual std::expected<GoogleSignInResult, Error> signIn(const GoogleSignInConfiguration& configuration) = 0;
    // Ends a sign-in under way with `canceled`.
    virtual void cancel() = 0;

    // The platform's sign-in (browser, PKCE and a loopback redirect), opening its page with
    // `browser`; the program's root makes the one the run uses.
    static std::shared_ptr<GoogleSignIn> make(std::shared_ptr<UrlLauncher> browser);
};

}  // namespace zd
