/*
 * Runs a browser-based Apple sign-in and returns its authorization code. authorize() builds the
 * sign-in page address from configuration plus a fresh UUID state and starts a WebAuthSession. It
 * then blocks on a future until the session's callback delivers either a code checked against that
 * state or an error, and cancels the session if waitForBrowser_ passes first. The current session
 * is kept under mutex_ so that cancel() from another thread reaches it. The callback clears it
 * only while it is still the session the callback belongs to.
 */
#include "service/apple_oauth_service.h"

#include <future>

#include "runtime/uuid.h"
#include "service/auth_error.h"
#include "service/callback_url.h"

namespace zd {

namespace {

// A missing key and a value that is not text both give nullopt, so callers treat them alike as
// absent configuration.
std::optional<std::string> configText(const ConfigManager& config, const char* keyPath) {
    auto value = config.get(keyPath);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

Error unknown(const char* message) { return Error(AuthError::unknown(message)); }

}  // namespace

AppleOAuthService::AppleOAuthService(std::shared_ptr<ConfigManager> config, std::shared_ptr<UrlLauncher> browser,
                                     std::chrono::milliseconds waitForBrowser)
    : config_(std::move(config)), browser_(std::move(browser)), waitForBrowser_(waitForBrowser) {}

std::shared_ptr<WebAuthSession> AppleOAuthService::webAuthSession() const {
    std::lock_guard lock(mutex_);
    return webAuthSession_;
}

void AppleOAuthService::setWebAuthSession(std::shared_ptr<WebAuthSession> session) {
    std::lock_guard lock(mutex_);
    webAuthSession_ = std::move(session);
}

void AppleOAuthService::cancel() {
    if (auto session = webAuthSession()) session->cancel();
}

std::expected<std::string, Error> AppleOAuthService::codeFromCallback(const std::string& callbackURL,
                                                                       const std::string& state) {
    auto url = CallbackURL::parse(callbackURL);
    if (!url) return std::unexpected(unknown("Invalid callback URL"));
    // A repeated state or code is refused: which copy the page meant cannot be known.
    auto states = url->values("state");
    // values yields one entry per occurrence, each possibly without a value. For example,
    // "?state=S&code=C" with S equal to the sent state yields C, while a state key with no value
    // fails here.
    if (states.size() != 1 || !states.front() || *states.front() != state)
        return std::unexpected(unknown("Invalid state parameter in callback URL"));
    auto codes = url->values("code");
    if (codes.size() != 1 || !codes.front() || codes.front()->empty())
        return std::unexpected(unknown("No code parameter in callback URL"));
    return *codes.front();
}

std::expected<std::string, Error> AppleOAuthService::authorize() {
    const auto scheme = configText(*config_, "internal_routes.base_url");
    if (!scheme) return std::unexpected(unknown("Unable to retrieve Apple OAuth config"));
    const auto redirect = configText(*config_, "oauth.providers.apple.redirect_uri");
    if (!redirect) return std::unexpected(unknown("Unable to retrieve Apple OAuth config"));
    const std::string state = UUID::uuidString();
    // A missing website leaves the address starting with "/". The redirect path and state are
    // joined as they are, with no escaping.
    const std::string website = configText(*config_, "website").value_or("");
    const std::string url = website + "/" + *redirect + "?state=" + state;
    // Control characters, space and DEL cannot stand unescaped in a URL, so any of them refuses
    // the address; bytes above 0x7F pass.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return std::unexpected(unknown("Unable to construct Apple OAuth URL"));
    }

    auto promise = std::make_shared<std::promise<std::expected<std::string, Error>>>();
    auto future = promise->get_future();
    // The callback cannot capture a session that does not exist yet, so it gets a slot filled
    // right after construction. Being weak, the slot does not keep the session alive.
    auto own = std::make_shared<std::weak_ptr<WebAuthSession>>();
    auto session = std::make_shared<WebAuthSession>(
        url, *scheme,
        [this, promise, state, own](std::optional<std::string> callbackURL, std::optional<Error> error) {
            std::expected<std::string, Error> outcome;
            if (error) {
                const auto* sessionError = error->as<WebAuthSessionError>();
                // Only a login the user cancelled in the browser becomes userCanceled; any other
                // session error is passed on unchanged.
                if (sessionError && sessionError->code == WebAuthSessionError::canceledLogin) {
                    outcome = std::unexpected(Error(AuthError::userCanceled()));
                } else {
                    outcome = std::unexpected(*error);
                }
            } else if (!callbackURL) {
                outcome = std::unexpected(unknown("No callback URL returned"));
            } else {
                outcome = codeFromCallback(*callbackURL, state);
            }
            // Let go of the session before authorize() can return and this object can go away;
            // a sign-in started again meanwhile keeps its own.
            {
                std::lock_guard lock(mutex_);
                if (webAuthSession_ == own->lock()) webAuthSession_.reset();
            }
            promise->set_value(std::move(outcome));
        },
        browser_);
    *own = session;
    // Stored before start so that cancel() from another thread can reach the session as soon as
    // the browser opens.
    setWebAuthSession(session);
    if (auto started = session->start(); !started) {
        // No browser on this desktop, or the service's sign-in page unreachable (its socket
        // names where, and what starts it): say so rather than that the sign-in failed.
        if (started.error().is<NoBrowserError>() || started.error().is<NetworkError>()) return std::unexpected(started.error());
        return std::unexpected(unknown("Failed to start web authentication session"));
    }
    // A page the user left open and forgot ends the sign-in after a while, as cancelled.
    if (future.wait_for(waitForBrowser_) != std::future_status::ready) session->cancel();
    // get() blocks until the callback runs, so even after a timeout's cancel, authorize() still
    // waits for the session to report.
    return future.get();
}

}  // namespace zd
