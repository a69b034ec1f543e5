#include "platform/local_socket_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zd {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long accepting pauses when the process (or the system) is out of descriptors.
constexpr auto kOutOfDescriptorsPause = 100ms;

std::string errnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool fillAddress(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool isOwnUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

struct LocalSocketServer::Connection {
    UniqueFd fd;
    Clock::time_point deadline;
    std::string received;
};

std::expected<std::unique_ptr<LocalSocketServer>, std::string> LocalSocketServer::listen(
    const std::filesystem::path& path, std::string terminator, Handler handler, Limits limits) {
    if (terminator.empty() || !handler || limits.maxConnections == 0)
        return std::unexpected(std::string("a local socket server needs a terminator, a handler and room for a connection"));
    // Made under a name of its own and made user-only there, then moved over the real name, so
    // the socket is never reachable under that name with wider rights.
    const std::filesystem::path staging = path.string() + "." + std::to_string(::getpid()) + ".new";
    sockaddr_un address{};
    if (!fillAddress(address, staging.string()))
        return std::unexpected("the socket path " + path.string() + " is too long for a local socket");
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return std::unexpected(errnoText("cannot make a local socket", errno));
    ::unlink(staging.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return std::unexpected(errnoText("cannot listen on " + path.string(), errno));
    struct stat info {};
    if (::chmod(staging.c_str(), 0600) != 0 || ::lstat(staging.c_str(), &info) != 0 ||
        ::listen(listener.get(), 64) != 0 || ::rename(staging.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(staging.c_str());
        return std::unexpected(errnoText("cannot listen on " + path.string(), error));
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        const int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(errnoText("cannot listen on " + path.string(), error));
    }
    std::unique_ptr<LocalSocketServer> server(new LocalSocketServer(path, std::move(listener), std::move(wake),
                                                                    std::move(terminator), std::move(handler), limits));
    server->inode_ = info.st_ino;
    server->thread_ = std::jthread([raw = server.get()](std::stop_token stop) { raw->run(stop); });
    return server;
}

LocalSocketServer::LocalSocketServer(std::filesystem::path path, UniqueFd listener, UniqueFd wake, std::string terminator,
                                     Handler handler, Limits limits)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      terminator_(std::move(terminator)),
      handler_(std::move(handler)),
      limits_(limits) {}

LocalSocketServer::~LocalSocketServer() {
    if (thread_.joinable()) {
        thread_.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
        thread_.join();
    }
    // Only the file this server made: a later running copy may have replaced it.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
}

void LocalSocketServer::run(std::stop_token stop) {
    std::deque<Connection> connections;  // oldest first
    Clock::time_point pausedUntil{};
    std::vector<pollfd> polled;
    while (!stop.stop_requested()) {
        auto now = Clock::now();
        const bool accepting = now >= pausedUntil;
        polled.clear();
        polled.push_back({wake_.get(), POLLIN, 0});
        polled.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
        Clock::time_point wakeAt = accepting ? Clock::time_point::max() : pausedUntil;
        for (const auto& connection : connections) {
            polled.push_back({connection.fd.get(), POLLIN, 0});
            wakeAt = std::min(wakeAt, connection.deadline);
        }
        int timeout = -1;
        if (wakeAt != Clock::time_point::max())
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count(), 0, 60'000));
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            pausedUntil = Clock::now() + kOutOfDescriptorsPause;  // ENOMEM: try again shortly
            continue;
        }
        if (polled[0].revents) return;
        now = Clock::now();

        // Requests first, in the order they were accepted: a connection closed below has its
        // slot in `polled` checked by descriptor, not by position.
        std::vector<int> readable;
        for (std::size_t i = 2; i < polled.size(); ++i)
            if (polled[i].revents) readable.push_back(polled[i].fd);
        for (auto it = connections.begin(); it != connections.end();) {
            bool done = false;
            if (std::find(readable.begin(), readable.end(), it->fd.get()) != readable.end()) {
                char buffer[4096];
                const ssize_t n = ::recv(it->fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n > 0) {
                    it->received.append(buffer, static_cast<std::size_t>(n));
                    if (const auto end = it->received.find(terminator_); end != std::string::npos) {
                        Reply reply = handler_(std::string_view(it->received).substr(0, end + terminator_.size()));
                        // The reply is a line; a peer that does not read it loses it, never the server.
                        // A peer that is gone (it gave up waiting while this process could not
                        // answer, and told its user so) has its request dropped, not run later.
                        const auto sent =
                            ::send(it->fd.get(), reply.text.data(), reply.text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                        const bool peerGone = sent < 0 && (errno == EPIPE || errno == ECONNRESET);
                        it->fd.reset();
                        if (reply.afterSent && !peerGone) reply.afterSent();
                        done = true;
                    } else if (it->received.size() > limits_.maxRequestBytes) {
                        done = true;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    done = true;
                }
            }
            if (!done && now >= it->deadline) done = true;
            it = done ? connections.erase(it) : std::next(it);
        }

        if (!accepting || !polled[1].revents) continue;
        for (;;) {
            UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!peer) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) break;
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) or anything
                // else: the waiting peer stays queued; make room and try again shortly.
                if (!connections.empty()) connections.pop_front();
                pausedUntil = Clock::now() + kOutOfDescriptorsPause;
                break;
            }
            if (!isOwnUser(peer.get())) continue;
            if (connections.size() >= limits_.maxConnections) connections.pop_front();
            connections.push_back({std::move(peer), Clock::now() + limits_.requestDeadline, {}});
        }
    }
}

}  // namespace zd
