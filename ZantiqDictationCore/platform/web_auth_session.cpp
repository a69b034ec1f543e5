/*
 * Keeps at most one waiting browser sign-in per process. start() checks the session and marks it
 * started, registers it as the process-wide active session through a weak pointer, and cancels the
 * session it replaces. Only then does it ask the launcher to open the page. deliverCallback()
 * matches an incoming address's scheme against the active session and finishes or cancels that
 * session. finish() takes the completion out under the lock, so it runs at most once. start()
 * calls shared_from_this, so the session must be owned by a shared_ptr.
 */
#include "platform/web_auth_session.h"

#include <algorithm>
#include <cctype>

namespace zd {

namespace {

std::mutex activeMutex;
// A weak pointer, so the registry never keeps a session alive; a destroyed session reads as no
// session at all.
std::weak_ptr<WebAuthSession> active;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Returns the text before the first colon, in lower case, so "MyApp:/cb" gives "myapp". Returns
// none when there is no colon or the colon comes first.
std::optional<std::string> schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return lower(url.substr(0, colon));
}

// Returns true only when a query parameter is exactly "error=access_denied", after the fragment is
// cut off. For example, "app:/cb?s=1&error=access_denied#x" gives true, but "error=access_denied2"
// gives false.
bool refusedByUser(const std::string& url) {
    const auto query = url.find('?');
    if (query == std::string::npos) return false;
    std::string rest = url.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    size_t start = 0;
    while (start <= rest.size()) {
        const auto end = std::min(rest.find('&', start), rest.size());
        if (rest.substr(start, end - start) == "error=access_denied") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

WebAuthSession::WebAuthSession(std::string url, std::string callbackURLScheme, Completion completion,
                               std::shared_ptr<UrlLauncher> opener)
    : url_(std::move(url)), scheme_(std::move(callbackURLScheme)), opener_(std::move(opener)),
      completion_(std::move(completion)) {}

WebAuthSession::~WebAuthSession() = default;

std::expected<void, Error> WebAuthSession::start() {
    const Error invalid(WebAuthSessionError{WebAuthSessionError::presentationContextInvalid});
    {
        std::lock_guard lock(mutex_);
        if (started_ || !completion_ || scheme_.empty()) return std::unexpected(invalid);
        // Only web pages: a configured value must not open a local file or program.
        if (url_.rfind("http://", 0) != 0 && url_.rfind("https://", 0) != 0) return std::unexpected(invalid);
        started_ = true;
    }
    std::shared_ptr<WebAuthSession> previous;
    {
        std::lock_guard lock(activeMutex);
        previous = active.lock();
        active = shared_from_this();
    }
    // Runs outside activeMutex because cancel() reaches finish(), which locks activeMutex again,
    // and a std::mutex is not recursive.
    if (previous && previous.get() != this) previous->cancel();
    auto opened = opener_ ? opener_->openInBrowser(url_) : std::expected<void, Error>(std::unexpected(Error(NoBrowserError{})));
    if (!opened) {
        std::lock_guard lock(activeMutex);
        // Clears the slot only if it still holds this session, since a later start() may already
        // have replaced it.
        if (active.lock().get() == this) active.reset();
        return opened;
    }
    return {};
}

void WebAuthSession::cancel() { finish(std::nullopt, Error(WebAuthSessionError{WebAuthSessionError::canceledLogin})); }

void WebAuthSession::finish(std::optional<std::string> url, std::optional<Error> error) {
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        // Taking the completion under mutex_ means that when a cancel races a callback, only the
        // first caller gets a completion to run. It is called after both locks are released.
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    {
        std::lock_guard lock(activeMutex);
        if (active.lock().get() == this) active.reset();
    }
    if (completion) completion(std::move(url), std::move(error));
}

bool WebAuthSession::deliverCallback(const std::string& url) {
    std::shared_ptr<WebAuthSession> session;
    {
        std::lock_guard lock(activeMutex);
        session = active.lock();
    }
    const auto scheme = schemeOf(url);
    // The shared_ptr taken under the lock keeps the session alive while it is finished outside the
    // lock.
    if (!session || !scheme || *scheme != lower(session->scheme_)) return false;
    if (refusedByUser(url)) {
        session->cancel();
    } else {
        session->finish(url, std::nullopt);
    }
    return true;
}

}  // namespace zd
