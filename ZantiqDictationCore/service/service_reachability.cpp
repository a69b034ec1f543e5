/*
 * Finds the configured service address and asks whether anything answers there. check sends one
 * HEAD request and waits on a promise for the transport's callback. An error meaning nothing
 * answered, or a timeout, becomes a ServiceUnreachableError through unreachable, which adds the
 * local socket's explanation when there is one.
 */
#include "service/service_reachability.h"

#include <future>

#include "platform/local_sockets.h"
#include "platform/url_host.h"
#include "platform/web_address.h"
#include "service/api_error.h"
#include "service/auth_error.h"

namespace zd {

bool ServiceReachability::isOnThisLink(const std::string& url) {
    // The configuration's own socket: a request there never leaves the machine.
    if (LocalSockets::route(url)) return true;
    const auto address = WebAddress::parse(url);
    // A URL that does not parse or has no host is treated as leaving the link.
    return address && !address->host.empty() && UrlHost::isOnThisLink(address->host);
}

std::string ServiceReachability::serviceAddress(const ConfigManager& config) {
    auto base = config.get("api.base_url");
    // A missing or non-string value gives an empty address, which check reports as missingBaseURL.
    if (!base || !base->isString()) return {};
    return *base->asString();
}

std::expected<void, Error> ServiceReachability::check(const ConfigManager& config, HTTPTransport& transport,
                                                      double timeoutSeconds) {
    const std::string address = serviceAddress(config);
    if (address.empty()) return std::unexpected(Error(APIError::missingBaseURL()));
    HTTPRequest request;
    request.url = address;
    request.method = "HEAD";
    request.timeoutSeconds = timeoutSeconds;
    // The callback's copy of the shared_ptr keeps the promise alive for as long as the transport
    // holds the callback.
    auto answer = std::make_shared<std::promise<std::optional<Error>>>();
    auto arrived = answer->get_future();
    transport.send(std::move(request), [answer](std::optional<std::string>, std::optional<HTTPResponse> response,
                                                std::optional<Error> error) {
        // Any response, whatever its status, counts as an answer; the error is kept only when no
        // response came.
        answer->set_value(response ? std::nullopt : error);
    });
    const auto error = arrived.get();
    if (!error) return {};
    const auto* network = error->as<NetworkError>();
    // A timeout counts as unreachable here, although meansUnreachable does not include it.
    if (meansUnreachable(*error) || (network && network->kind() == NetworkError::Kind::timedOut))
        return std::unexpected(Error(unreachable(address, *error)));
    return std::unexpected(*error);
}

ServiceUnreachableError ServiceReachability::unreachable(const std::string& address, const Error& cause) {
    // An error already converted is returned as it is, with its own address, so it is never
    // wrapped twice.
    if (const auto* already = cause.as<ServiceUnreachableError>()) return *already;
    ServiceUnreachableError error{address, {}};
    const Error* inner = &cause;
    if (const auto* auth = cause.as<AuthError>(); auth && auth->underlyingError()) inner = &*auth->underlyingError();
    // The local socket's route says what is wrong there and what starts the service; a socket
    // where nothing answered (left behind by a service that ended) is told the same way.
    const auto* network = inner->as<NetworkError>();
    if (!network) return error;
    if (network->message.find(LocalSockets::kStartHint) != std::string::npos) {
        error.detail = network->message;
    } else if (auto down = LocalSockets::notAnswering(address)) {
        const auto* told = down->as<NetworkError>();
        error.detail = told ? told->message : network->message;
    }
    return error;
}

bool ServiceReachability::meansUnreachable(const Error& error) {
    if (error.is<ServiceUnreachableError>()) return true;
    const Error* inner = &error;
    if (const auto* auth = error.as<AuthError>(); auth && auth->underlyingError()) inner = &*auth->underlyingError();
    const auto* network = inner->as<NetworkError>();
    // Only a refused connection or an unknown host counts; any other network error is taken as an
    // answer that refused.
    return network && (network->kind() == NetworkError::Kind::cannotConnect ||
                       network->kind() == NetworkError::Kind::cannotFindHost);
}

}  // namespace zd
