#pragma once

#include <expected>
#include <string>

#include "foundation/config_manager.h"
#include "platform/http_transport.h"
#include "platform/local_sockets.h"
#include "runtime/error.h"

namespace zd {

// Nothing answered at the service's address: says where that is and what starts it.
struct ServiceUnreachableError {
    std::string address;
    // For a service on the user's local socket: where its socket should be and the command that
    // starts it, as the socket's route tells. The message then names that socket, not the
    // address, whose host stands for the socket and resolves nowhere.
    std::string detail;

    std::string userMessage() const {
        if (!detail.empty()) {
            // A command that starts the service ends the detail on a line of its own.
            if (detail.find(LocalSockets::kStartHint) != std::string::npos)
                return "Zantiq Dictation cannot reach its service. " + detail + "\nThen try again.";
            const bool ended = detail.ends_with('.');
            return "Zantiq Dictation cannot reach its service. " + detail + (ended ? " " : ". ") + "Then try again.";
        }
        return "Zantiq Dictation cannot reach its service at " + address +
               ". Start the service there, then try again.";
    }
    std::string plainDescription() const { return "ServiceUnreachableError(" + address + ")"; }
    bool operator==(const ServiceUnreachableError&) const = default;
};

// Where the service is, as the configuration says, and whether anything answers there. Stateless;
// any thread.
class ServiceReachability {
public:
    // Whether a request to `url` stays on this machine or its link: a host served on the user's
    // local socket (LocalSockets, whether or not the service runs there), a loopback host
    // (127.0.0.0/8, ::1, localhost) or a link-local one (169.254.0.0/16, fe80::/10). Such a host
    // is reached without a default route, so the machine's network state says nothing about it.
    static bool isOnThisLink(const std::string& url);

    // The configured service address ("api.base_url"); empty when there is none.
    static std::string serviceAddress(const ConfigManager& config);

    // Asks the service's address once, waiting at most `timeoutSeconds`: any HTTP answer will do.
    // Fails with `ServiceUnreachableError` when nothing answers there (refused, unknown host, no
    // answer in time). Blocks: never on the main queue.
    static std::expected<void, Error> check(const ConfigManager& config, HTTPTransport& transport,
                                            double timeoutSeconds = 3);

    // Whether `error`, as a request or a sign-in reports it, means nothing answered at the
    // address (a connection refused, an unknown host), as opposed to an answer that refused.
    static bool meansUnreachable(const Error& error);

    // The error that tells `address` could not be reached, from the `cause` a request met there
    // (which, for a service on a local socket, names the socket and the command that starts it).
    static ServiceUnreachableError unreachable(const std::string& address, const Error& cause);
};

}  // namespace zd
