#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace zd::standin {

// The listening socket a systemd socket unit handed over (sd_listen_fds): none when the stand-in
// was started without one, an error when what was handed over is not one listening TCP socket.
// Called once, at start-up, before any other thread runs.
std::expected<std::optional<int>, std::string> activationSocket();

// A listening UNIX socket at `path` (0600), in a folder that only this user can enter. A socket
// left there by a stand-in that ended is replaced; one that still answers is refused.
std::expected<int, std::string> listenOnUnixSocket(const std::filesystem::path& path);

// Makes `server` serve on `socket`, bound and listening already, instead of binding one itself;
// returns the socket's port (0 for a UNIX socket). The server owns the socket from then on (stop() closes it).
std::expected<int, std::string> adoptListeningSocket(httplib::Server& server, int socket);

}  // namespace zd::standin
