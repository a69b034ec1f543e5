#include "socket_activation.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>

namespace zd::standin {

namespace {

// cpp-httplib keeps its listening socket in a protected member and has no call that takes one
// bound elsewhere; a derived class may name it.
struct ListeningSocketAccess : httplib::Server {
    static void set(httplib::Server& server, int socket) { server.*(&ListeningSocketAccess::svr_sock_) = socket; }
};

}  // namespace

std::expected<std::optional<int>, std::string> activationSocket() {
    const int count = sd_listen_fds(1);  // 1: the variables are not passed on to children
    if (count < 0) return std::unexpected("cannot read the sockets passed by systemd: " + std::string(std::strerror(-count)));
    if (count == 0) return std::optional<int>();
    if (count > 1) return std::unexpected("systemd passed " + std::to_string(count) + " sockets; the socket unit must listen on one");
    const int socket = SD_LISTEN_FDS_START;
    if (sd_is_socket(socket, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
        return std::unexpected("the socket passed by systemd is not a listening stream socket");
    }
    return std::optional<int>(socket);
}

std::expected<int, std::string> adoptListeningSocket(httplib::Server& server, int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected("cannot read the address of the passed socket: " + std::string(std::strerror(errno)));
    }
    int port = 0;
    if (address.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    else return std::unexpected("the passed socket is not an internet socket");
    ListeningSocketAccess::set(server, socket);
    return port;
}

}  // namespace zd::standin
