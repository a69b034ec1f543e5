#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/url_launcher.h"
#include "runtime/error.h"

namespace zd {

struct WebAuthSessionError {
    enum Code : long { canceledLogin = 1, presentationContextNotProvided = 2, presentationContextInvalid = 3 };
    Code code = canceledLogin;

    std::string userMessage() const {
        return code == canceledLogin ? "The user canceled login." : "The web authentication session could not start.";
    }
    std::string plainDescription() const {
        return "Error Domain=WebAuthenticationSessionErrorDomain Code=" + std::to_string(code);
    }
    bool operator==(const WebAuthSessionError&) const = default;
};

// A sign-in page shown in the user's default browser that ends when the provider sends the browser
// to an address on the application's callback scheme. The desktop hands such an address to the
// application (its desktop entry registers the scheme), which passes it to `deliverCallback`.
// The completion runs exactly once: with the callback address, or with an error (cancelled).
class WebAuthSession : public std::enable_shared_from_this<WebAuthSession> {
public:
    using Completion = std::function<void(std::optional<std::string> callbackURL, std::optional<Error> error)>;

    WebAuthSession(std::string url, std::string callbackURLScheme, Completion completion,
                   std::shared_ptr<UrlLauncher> opener);
    ~WebAuthSession();

    // Opens the page and waits until a browser has it (never call it on the main queue). Fails
    // when the address is not a web address or the session ran before (presentationContextInvalid)
    // and with `NoBrowserError` when no browser takes the page. A session started earlier and
    // still waiting is cancelled.
    std::expected<void, Error> start();
    // Ends a waiting session with `canceledLogin`.
    void cancel();

    // Passes a callback address to the session waiting for its scheme. A callback that says the
    // user refused ("error=access_denied") cancels the session. False when no session waits for it.
    static bool deliverCallback(const std::string& url);

    const std::string& callbackURLScheme() const { return scheme_; }

private:
    void finish(std::optional<std::string> url, std::optional<Error> error);

    std::string url_;
    std::string scheme_;
    std::shared_ptr<UrlLauncher> opener_;
    std::mutex mutex_;
    Completion completion_;
    bool started_ = false;
};

}  // namespace zd
