#include "socket_activation.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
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
    else if (address.ss_family != AF_UNIX) return std::unexpected("the passed socket is neither a UNIX nor an internet socket");
    ListeningSocketAccess::set(server, socket);
    return port;
}

std::expected<int, std::string> listenOnUnixSocket(const std::filesystem::path& path) {
    auto failure = [&](const std::string& what) {
        return std::unexpected("cannot listen on " + path.string() + ": " + what);
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return failure("the path is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    // Only a folder of this user's that no one else can enter keeps others from the socket and
    // from putting one of theirs in its place.
    struct stat folder {};
    const auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    if (::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return failure(parent.string() + " is not a folder");
    if (folder.st_uid != ::geteuid() || (folder.st_mode & 077) != 0)
        return failure("other users can enter " + parent.string() + "; the socket must be in a folder of this user's alone");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure(std::strerror(errno));
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            ::close(fd);
            return failure("something that is not a socket is there");
        }
        // A socket that still answers belongs to a stand-in that runs; one that does not was left
        // by one that ended.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::close(fd);
            return failure("another program listens there");
        }
        ::unlink(path.c_str());
    }
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::close(fd);
    if (listening < 0) return failure(std::strerror(errno));
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listening, SOMAXCONN) != 0) {
        const std::string error = std::strerror(errno);
        ::close(listening);
        return failure(error);
    }
    return listening;
}

}  // namespace zd::standin
