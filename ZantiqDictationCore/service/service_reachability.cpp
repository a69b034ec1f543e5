#include "service/service_reachability.h"

#include <arpa/inet.h>

#include <future>

#include "platform/local_sockets.h"
#include "platform/web_address.h"
#include "service/api_error.h"
#include "service/auth_error.h"

namespace zd {

namespace {

std::string hostOf(const std::string& url) {
    const auto address = WebAddress::parse(url);
    return address ? address->host : std::string();
}

}  // namespace

bool ServiceReachability::isOnThisLink(const std::string& url) {
    // The configuration's own socket: a request there never leaves the machine.
    if (LocalSockets::route(url)) return true;
    const std::string host = hostOf(url);
    if (host.empty()) return false;
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        const uint32_t address = ntohl(v4.s_addr);
        return (address >> 24) == 127 || (address >> 16) == 0xA9FE;  // 127.0.0.0/8, 169.254.0.0/16
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6)) return true;
        // An IPv4 address written as IPv6 (::ffff:127.0.0.1).
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            const uint8_t* bytes = v6.s6_addr;
            return bytes[12] == 127 || (bytes[12] == 169 && bytes[13] == 254);
        }
    }
    return false;
}

std::string ServiceReachability::serviceAddress(const ConfigManager& config) {
    auto base = config.get("api.base_url");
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
    auto answer = std::make_shared<std::promise<std::optional<Error>>>();
    auto arrived = answer->get_future();
    transport.send(std::move(request), [answer](std::optional<std::string>, std::optional<HTTPResponse> response,
                                                std::optional<Error> error) {
        answer->set_value(response ? std::nullopt : error);
    });
    const auto error = arrived.get();
    if (!error) return {};
    const auto* url = error->as<URLError>();
    if (meansUnreachable(*error) || (url && url->code == URLError::timedOut))
        return std::unexpected(Error(unreachable(address, *error)));
    return std::unexpected(*error);
}

ServiceUnreachableError ServiceReachability::unreachable(const std::string& address, const Error& cause) {
    if (const auto* already = cause.as<ServiceUnreachableError>()) return *already;
    ServiceUnreachableError error{address, {}};
    const Error* inner = &cause;
    if (const auto* auth = cause.as<AuthError>(); auth && auth->underlyingError()) inner = &*auth->underlyingError();
    // The local socket's route says what is wrong there and what starts the service; a socket
    // where nothing answered (left behind by a service that ended) is told the same way.
    const auto* url = inner->as<URLError>();
    if (!url) return error;
    if (url->message.find(LocalSockets::kStartHint) != std::string::npos) {
        error.detail = url->message;
    } else if (auto down = LocalSockets::notAnswering(address)) {
        const auto* told = down->as<URLError>();
        error.detail = told ? told->message : url->message;
    }
    return error;
}

bool ServiceReachability::meansUnreachable(const Error& error) {
    if (error.is<ServiceUnreachableError>()) return true;
    const Error* inner = &error;
    if (const auto* auth = error.as<AuthError>(); auth && auth->underlyingError()) inner = &*auth->underlyingError();
    if (const auto* url = inner->as<URLError>()) {
        switch (url->code) {
            case URLError::cannotConnectToHost:
            case URLError::cannotFindHost:
            case URLError::dnsLookupFailed:
                return true;
            default:
                return false;
        }
    }
    return false;
}

}  // namespace zd
