#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace zd {

// A web host that one of the user's own services answers on a UNIX socket in the user's runtime
// folder instead of the network. No other user can enter that folder, so none can listen there
// in the service's place or reach the service through it.
struct LocalSocket {
    std::string host;                 // "zd-standin.invalid": a name no resolver answers
    std::filesystem::path path;       // relative to the user's runtime folder, or absolute inside it
    std::string startCommand;         // what starts the service, for the message when it is down
};

// The hosts served on local sockets, read from the configuration at start-up. Thread-safe.
class LocalSockets {
public:
    // What leads the command that starts the service in the message of an unreachable socket; the
    // command follows on a line of its own and ends the message, so that it runs as it is pasted.
    static constexpr const char* kStartHint = " Start it with this command:\n";

    static void configure(std::vector<LocalSocket> sockets);

    // For a web address whose host is served on a local socket: the socket to connect to, or why
    // it cannot be used (no private runtime folder, the service not running, a socket that is not
    // the user's), as a NetworkError naming the socket and the command that starts the service. None
    // for any other address, which goes to the network.
    static std::optional<std::expected<std::filesystem::path, Error>> route(const std::string& url);

    // For a web address whose host is served on a local socket where nothing answered (a socket
    // left behind by a service that ended): the same error as for a missing one, naming the socket
    // and the command that starts the service. None for any other address.
    static std::optional<Error> notAnswering(const std::string& url);

    // The host of an http or https address as WebAddress reads it (the transport's own parser, so
    // user info, a path or a port never pass for the host), or empty.
    static std::string hostOf(const std::string& url);
};

}  // namespace zd
