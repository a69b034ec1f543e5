/*
 * Signs a user in with Google from a desktop app through a loopback redirect with PKCE. signIn
 * makes a random verifier and state and listens on a free port of 127.0.0.1. It then opens the
 * provider's authorization page in the browser, waits for the browser to come back with a code,
 * answers the browser, and exchanges the code for tokens over the HTTP transport. The whole flow
 * blocks the calling thread. cancel, from any thread, and any newer signIn both write to a pipe
 * that the wait polls, and mutex_ guards only cancelFd_, the write end of the current sign-in's
 * pipe.
 */
#include "platform/linux/net/loopback_google_sign_in.h"
#include "platform/linux/net/loopback_peer.h"
#include "platform/base64.h"
#include "platform/unique_fd.h"
#include "runtime/text_encoding.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <future>
#include <vector>
#include <map>

#include <nlohmann/json.hpp>

namespace zd {

namespace {

// OpenSSL random bytes, encoded as base64url; if the generator fails, nothing is returned and
// signIn stops before any listener opens.
std::optional<std::string> randomText(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return std::nullopt;
    return Base64::encodeUrl(std::span(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
}

// -1 marks a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form-style decoding: "a%2Fb+c" becomes "a/b c", and a '%' not followed by two hex digits is kept
// as it is, as in "100%".
std::string percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Query parameters; a name given twice is refused (an empty map), since a repeated state or code
// cannot be trusted.
std::optional<std::map<std::string, std::string>> queryParameters(std::string_view target) {
    // With no '?' the map is empty. A parameter without '=' gets an empty value and one with an
    // empty name is skipped, while a name seen twice, as in "/?state=a&state=b", gives no map at
    // all.
    std::map<std::string, std::string> params;
    const auto question = target.find('?');
    if (question == std::string_view::npos) return params;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        std::string name = percentDecode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
        // emplace reports false when the name is already present, which is the duplicate that
        // voids the whole query.
        if (!name.empty() && !params.emplace(name, value).second) return std::nullopt;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

Error signInError(GoogleSignInError::Code code, std::string message) {
    return Error(GoogleSignInError{code, std::move(message)});
}

void answerBrowser(int fd, int status, const std::string& text) {
    // Callers pass fixed sentences, which are placed into the page as they are.
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in</title></head><body><p>" + text + "</p></body></html>";
    // Only 200, 400 and the 404 default are named; Connection: close and an exact Content-Length
    // let the browser finish the page without waiting for more.
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : status == 400 ? " Bad Request" : " Not Found") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                               "Cache-Control: no-store\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\n\r\n" + page;
    size_t sent = 0;
    while (sent < answer.size()) {
        // MSG_NOSIGNAL keeps a browser that has already closed from raising SIGPIPE here; an error
        // or a zero-byte send just ends the answer, since the sign-in's outcome does not depend on
        // it.
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

Error canceledError() { return signInError(GoogleSignInError::canceled, "The user canceled the sign-in flow."); }

// The listener on the loopback address, and the redirect address the browser is sent back to.
struct RedirectListener {
    UniqueFd socket;
    std::string redirectURI;
};
// The path the browser must request, compared with the part of the target before '?'.
constexpr const char* kRedirectPath = "/";

std::expected<RedirectListener, Error> listenForRedirect() {
    // SOCK_CLOEXEC keeps the socket out of any program this process executes.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t addressLength = sizeof address;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        // As long a queue as the system allows: another user's connections, refused and made
        // again at once, cannot fill it and keep the browser's redirect waiting.
        ::listen(listener.get(), SOMAXCONN) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
        return std::unexpected(signInError(GoogleSignInError::unknown, "Cannot listen for the sign-in redirect."));
    }
    return RedirectListener{std::move(listener),
                            "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + kRedirectPath};
}

// The provider's page, asked for a code for this sign-in (its state and PKCE challenge).
std::string authorizationURL(const GoogleSignInConfiguration& configuration, const std::string& redirectURI,
                             const std::string& state, const std::string& challenge) {
    // An endpoint that already carries a query gets the parameters after '&' instead of a second
    // '?'.
    const std::string separator = configuration.authorizationEndpoint.find('?') == std::string::npos ? "?" : "&";
    return configuration.authorizationEndpoint + separator + "client_id=" + percentEncode(configuration.clientID) +
           "&redirect_uri=" + percentEncode(redirectURI) + "&response_type=code" +
           "&scope=" + percentEncode(configuration.scope) + "&state=" + percentEncode(state) +
           "&code_challenge=" + percentEncode(challenge) + "&code_challenge_method=S256";
}

// The browser's request for the redirect of this sign-in: its connection, and the request's target.
struct Redirect {
    UniqueFd socket;
    std::string target;
};

// Waits for the browser to come back (or for `wake`, the cancel, or the deadline). Browsers open
// spare connections that may never carry a request: every connection of the user's is read side
// by side, and only a request for the redirect's path with this sign-in's state ends the wait.
std::expected<Redirect, Error> waitForRedirect(int listener, int wake, const std::string& state,
                                               std::chrono::steady_clock::time_point deadline) {
    // A browser connection and the bytes read from it so far, kept until its headers are complete.
    struct Connection {
        UniqueFd socket;
        std::string received;
    };
    std::vector<std::unique_ptr<Connection>> connections;
    while (true) {
        // The time left is recomputed each round, so an interrupted or early poll never pushes
        // back the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::unexpected(canceledError());
        // waits[0] is the listener, waits[1] the cancel pipe, and waits[i + 2] belongs to
        // connections[i].
        std::vector<pollfd> waits{{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        for (const auto& c : connections) waits.push_back({c->socket.get(), POLLIN, 0});
        // Waits at most a second at a time.
        const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(std::min<long long>(left, 1000)));
        // EINTR just repeats the round; any other poll failure ends the wait as canceled.
        if (ready < 0 && errno != EINTR) return std::unexpected(canceledError());
        if (ready <= 0) continue;
        // The cancel is checked before any connection is read, so it wins over a redirect arriving
        // in the same round.
        if (waits[1].revents & POLLIN) return std::unexpected(canceledError());
        // Walking backward means erasing connections[i] shifts none of the connections still to be
        // checked, so waits[i + 2] stays matched to them.
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (!(waits[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto& c = *connections[i];
            char buffer[4096];
            const ssize_t n = ::recv(c.socket.get(), buffer, sizeof buffer, 0);
            if (n > 0) c.received.append(buffer, static_cast<size_t>(n));
            const auto headerEnd = c.received.find("\r\n\r\n");
            // A closed or failed connection is dropped, and so is one that has sent 16384 bytes
            // with no blank line ending its headers.
            if (n <= 0 || (headerEnd == std::string::npos && c.received.size() >= 16384)) {
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (headerEnd == std::string::npos) continue;
            // The target is the text between the first two spaces of a GET request line, such as
            // "GET /?state=...&code=... HTTP/1.1"; any other method leaves it empty.
            const std::string line = c.received.substr(0, c.received.find("\r\n"));
            const auto firstSpace = line.find(' ');
            const auto secondSpace = line.find(' ', firstSpace == std::string::npos ? line.size() : firstSpace + 1);
            std::string requestTarget;
            if (firstSpace != std::string::npos && secondSpace != std::string::npos && line.substr(0, firstSpace) == "GET")
                requestTarget = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            // With the query cut off, the path must be exactly "/"; a request for "/favicon.ico"
            // falls through to the 404.
            if (!requestTarget.empty() && requestTarget.substr(0, requestTarget.find('?')) == kRedirectPath) {
                // Only the redirect of this sign-in ends the wait: one with another state (a
                // guess, a page left open from an earlier sign-in) is told so, and the wait goes on.
                const auto params = queryParameters(requestTarget);
                if (params && params->count("state") && params->at("state") == state)
                    return Redirect{std::move(c.socket), requestTarget};
                answerBrowser(c.socket.get(), 400, "This is not the sign-in under way. You can close this window.");
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // Anything else (a favicon, a probe) is not the redirect.
            answerBrowser(c.socket.get(), 404, "Not found.");
            connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (waits[0].revents & POLLIN) {
            UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            // The loopback port is open to every user of the machine: only the user's own
            // browser may bring the redirect; another user's connection is closed unread.
            const auto peer = accepted ? loopbackPeerUid(accepted.get()) : std::nullopt;
            // Only a connection whose peer runs under this process's effective uid is kept; one
            // whose peer uid cannot be learned is closed as well.
            if (accepted && (!peer || *peer != ::geteuid())) accepted.reset();
            if (accepted) {
                // The cap bounds the poll list; the connection accepted earliest is the one
                // dropped.
                if (connections.size() >= 16) connections.erase(connections.begin());  // the longest idle
                auto c = std::make_unique<Connection>();
                c->socket = std::move(accepted);
                connections.push_back(std::move(c));
            }
        }
    }
}

// Tells the browser how the sign-in went and gives the code the redirect carried, or why none.
std::expected<std::string, Error> takeCode(Redirect redirect, const std::string& state) {
    // The state was already checked in waitForRedirect; it is checked again because this function
    // decides what the browser is told.
    const auto params = queryParameters(redirect.target);
    const bool stateMatches = params && params->count("state") && params->at("state") == state;
    const bool hasCode = params && params->count("code") && !params->at("code").empty();
    const bool success = stateMatches && hasCode;
    // The browser is answered before any outcome is returned, so its tab does not hang, and the
    // page says only whether a code with the right state came.
    answerBrowser(redirect.socket.get(), 200,
                  success ? "Sign-in complete. You can close this window and return to the application."
                          : "Sign-in did not complete. You can close this window.");
    redirect.socket.reset();

    if (!params || !stateMatches)
        return std::unexpected(signInError(GoogleSignInError::unknown, "The sign-in redirect carried a wrong state."));
    // An error parameter is reported even if a code came with it, and access_denied, the user
    // declining, counts as a cancel.
    if (params->count("error")) {
        if (params->at("error") == "access_denied") return std::unexpected(canceledError());
        return std::unexpected(signInError(GoogleSignInError::unknown, "Google sign-in failed: " + params->at("error")));
    }
    if (!hasCode)
        return std::unexpected(signInError(GoogleSignInError::unknown, "The sign-in redirect carried no code."));
    return params->at("code");
}

// Exchanges the code for the tokens at the token endpoint; blocks until the answer.
std::expected<GoogleSignInResult, Error> exchangeCode(HTTPTransport& transport,
                                                      const GoogleSignInConfiguration& configuration,
                                                      const std::string& code, const std::string& redirectURI,
                                                      const std::string& verifier) {
    HTTPRequest exchange;
    exchange.url = configuration.tokenEndpoint;
    exchange.method = "POST";
    exchange.headers.set("Content-Type", "application/x-www-form-urlencoded");
    exchange.headers.set("Accept", "application/json");
    // The form body of the authorization-code grant: the verifier proves this client made the
    // challenge sent earlier, and client_secret is added only when the configuration has one.
    std::string body = "grant_type=authorization_code&code=" + percentEncode(code) +
                       "&redirect_uri=" + percentEncode(redirectURI) + "&client_id=" + percentEncode(configuration.clientID) +
                       "&code_verifier=" + percentEncode(verifier);
    if (configuration.clientSecret) body += "&client_secret=" + percentEncode(*configuration.clientSecret);
    exchange.body = std::move(body);
    exchange.timeoutSeconds = 60;

    std::promise<std::expected<GoogleSignInResult, Error>> promise;
    auto future = promise.get_future();
    // The completion runs on the transport's delivery queue. promise is captured by reference,
    // which holds because future.get below waits until it is set. For the same reason this must
    // not run inside a task on that queue, which could then never deliver the completion.
    transport.send(std::move(exchange), [&promise](std::optional<std::string> data, std::optional<HTTPResponse> response,
                                                   std::optional<Error> error) {
        if (error) return promise.set_value(std::unexpected(*error));
        // With exceptions off, bad JSON yields a discarded value instead of throwing, so a
        // non-JSON answer reaches the checks below.
        const auto json = nlohmann::json::parse(data.value_or(""), nullptr, false);
        if (!response || response->statusCode < 200 || response->statusCode > 299) {
            // A failed status prefers the provider's "error" string; without one the message is
            // "HTTP 400", or "HTTP 0" when no response came at all.
            std::string reason = "HTTP " + std::to_string(response ? response->statusCode : 0);
            if (json.is_object() && json.contains("error") && json["error"].is_string())
                reason = json["error"].get<std::string>();
            return promise.set_value(
                std::unexpected(signInError(GoogleSignInError::unknown, "Google token exchange failed: " + reason)));
        }
        if (!json.is_object())
            return promise.set_value(
                std::unexpected(signInError(GoogleSignInError::unknown, "Google token exchange answered no JSON object.")));
        GoogleSignInResult result;
        // An answer without an id_token string still succeeds, with idToken left as
        // GoogleSignInResult starts it.
        if (json.contains("id_token") && json["id_token"].is_string()) result.idToken = json["id_token"].get<std::string>();
        promise.set_value(result);
    });
    return future.get();
}

}  // namespace

// The sign-in gets a transport of its own, with its own worker thread and delivery queue.
std::shared_ptr<GoogleSignIn> GoogleSignIn::make(std::shared_ptr<UrlLauncher> browser) {
    return std::make_shared<LoopbackGoogleSignIn>(std::move(browser),
                                                  HTTPTransport::makeDefault("com.zantiqdictation.googlesignin"));
}

LoopbackGoogleSignIn::LoopbackGoogleSignIn(std::shared_ptr<UrlLauncher> opener, std::shared_ptr<HTTPTransport> transport,
                                           std::chrono::milliseconds waitForBrowser)
    : opener_(std::move(opener)), transport_(std::move(transport)), waitForBrowser_(waitForBrowser) {}

std::string LoopbackGoogleSignIn::formEncode(const std::string& text) { return percentEncode(text); }

// The S256 PKCE challenge: the SHA-256 digest of the verifier's text, encoded as base64url.
std::string LoopbackGoogleSignIn::pkceChallenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return Base64::encodeUrl(std::span(digest, length));
}

// Writes one byte to the current sign-in's pipe, waking its poll, and does nothing when no sign-in
// is registered (cancelFd_ is -1). The write happens under the mutex, so the descriptor cannot be
// unregistered and closed meanwhile.
void LoopbackGoogleSignIn::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelFd_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(cancelFd_, &byte, 1);
    }
}

std::expected<GoogleSignInResult, Error> LoopbackGoogleSignIn::signIn(const GoogleSignInConfiguration& configuration) {
    // Both endpoints must be configured before anything is opened.
    if (configuration.authorizationEndpoint.empty() || configuration.tokenEndpoint.empty())
        return std::unexpected(signInError(GoogleSignInError::unknown, "Google sign-in endpoints are missing in config."));
    const auto verifier = randomText(32);
    const auto state = randomText(16);
    if (!verifier || !state) return std::unexpected(signInError(GoogleSignInError::unknown, "No secure random bytes."));

    auto listener = listenForRedirect();
    if (!listener) return std::unexpected(listener.error());

    // The pipe carries cancels: the wait polls its read end, and cancel writes to its write end.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::unexpected(signInError(GoogleSignInError::unknown, "Cannot listen for the sign-in redirect."));
    UniqueFd wakeRead(pipeFds[0]);
    UniqueFd wakeWrite(pipeFds[1]);
    {
        // One sign-in at a time: starting again ends the one the user left.
        std::lock_guard lock(mutex_);
        if (cancelFd_ >= 0) {
            const char byte = 1;
            [[maybe_unused]] auto n = ::write(cancelFd_, &byte, 1);
        }
        // From here cancel and any later signIn reach this sign-in through its pipe.
        cancelFd_ = wakeWrite.get();
    }
    // Declared after wakeWrite, so it is destroyed first: cancelFd_ is cleared under the mutex
    // before the pipe closes, and cancel never writes to a closed descriptor. It clears only its
    // own descriptor, so a newer sign-in's registration stays.
    struct Unregister {
        LoopbackGoogleSignIn* self;
        int fd;
        ~Unregister() {
            std::lock_guard lock(self->mutex_);
            if (self->cancelFd_ == fd) self->cancelFd_ = -1;
        }
    } unregister{this, wakeWrite.get()};

    if (!opener_) return std::unexpected(Error(NoBrowserError{}));
    // The browser is opened only after the listener exists, so a quick redirect waits in the
    // listen queue until the wait begins.
    if (auto opened = opener_->openInBrowser(
            authorizationURL(configuration, listener->redirectURI, *state, pkceChallenge(*verifier)));
        !opened)
        return std::unexpected(opened.error());

    auto redirect = waitForRedirect(listener->socket.get(), wakeRead.get(), *state,
                                    std::chrono::steady_clock::now() + waitForBrowser_);
    // The listener closes as soon as the wait ends, so no more connections are accepted during the
    // exchange.
    listener->socket.reset();
    if (!redirect) return std::unexpected(redirect.error());
    const auto code = takeCode(std::move(*redirect), *state);
    if (!code) return std::unexpected(code.error());
    // A cancel that came with the redirect still ends the sign-in before the exchange.
    pollfd wake{wakeRead.get(), POLLIN, 0};
    // With a zero timeout this only checks whether a cancel byte is already waiting in the pipe.
    if (::poll(&wake, 1, 0) > 0) return std::unexpected(canceledError());

    // The token endpoint gets the same redirect address that went into the authorization URL, kept
    // after the socket has closed.
    return exchangeCode(*transport_, configuration, *code, listener->redirectURI, *verifier);
}

}  // namespace zd
