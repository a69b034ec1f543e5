#include "own_user_server.h"

#include "platform/linux/net/loopback_peer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace zd::standin {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0 and at most what poll() takes.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

bool waitFor(int sock, short events, int milliseconds) {
    pollfd entry{sock, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR));
}

void ipAndPort(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
    ip.clear();
    port = 0;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) == 0)
        ip = host;
    port = ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                              : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// One connection as httplib reads and writes it, where every read of a request must be done by
// the request's deadline, and every write within the write time-out.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int sock, std::chrono::milliseconds writeTimeout) : sock_(sock), writeTimeout_(writeTimeout) {}

    void setDeadline(Clock::time_point deadline) {
        deadline_ = deadline;
        expired_ = false;
    }
    // Whether bytes of a next request were read already.
    bool holdsUnread() const { return start_ < end_; }
    // Whether a read waited until the request's deadline passed.
    bool expired() const { return expired_; }

    bool is_readable() const override {
        if (start_ < end_ || waitFor(sock_, POLLIN, millisecondsUntil(deadline_))) return true;
        expired_ = true;  // nothing more came by the deadline (the wait is cut to whole milliseconds)
        return false;
    }
    bool is_writable() const override {
        return waitFor(sock_, POLLOUT, static_cast<int>(writeTimeout_.count()));
    }
    ssize_t read(char* ptr, size_t size) override {
        if (start_ == end_) {
            if (!is_readable()) return -1;
            // Header lines are read a byte at a time: a buffer saves a system call for each.
            if (size >= sizeof buffer_) return receive(ptr, size);
            const ssize_t got = receive(buffer_, sizeof buffer_);
            if (got <= 0) return got;
            start_ = 0;
            end_ = static_cast<size_t>(got);
        }
        const size_t taken = std::min(size, end_ - start_);
        std::memcpy(ptr, buffer_ + start_, taken);
        start_ += taken;
        return static_cast<ssize_t>(taken);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent = 0;
        do {
            sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ipAndPort(address, length, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ipAndPort(address, length, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    ssize_t receive(char* ptr, size_t size) {
        ssize_t got = 0;
        do {
            got = ::recv(sock_, ptr, size, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    int sock_;
    std::chrono::milliseconds writeTimeout_;
    Clock::time_point deadline_ = Clock::now();
    mutable bool expired_ = false;
    char buffer_[4096];
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace

OwnUserServer::OwnUserServer(std::chrono::milliseconds requestDeadline) : requestDeadline_(requestDeadline) {}

bool OwnUserServer::widenListenQueue() {
    const socket_t sock = svr_sock_;
    return sock != INVALID_SOCKET && ::listen(sock, SOMAXCONN) == 0;
}

bool OwnUserServer::peerIsOwnUser(socket_t sock) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    if (local.ss_family == AF_UNIX) {
        ucred peer{};
        socklen_t size = sizeof peer;
        return ::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
    }
    const auto uid = zd::loopbackPeerUid(sock);
    return uid && *uid == ::geteuid();
}

bool OwnUserServer::process_and_close_socket(socket_t sock) {
    bool served = false;
    if (peerIsOwnUser(sock)) {
        served = serve(sock);
    } else {
        ++refused_;
        // Said without waiting: a peer that reads nothing cannot hold the worker.
        const std::string body = kRefusal;
        const std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(sock, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

bool OwnUserServer::nextRequestArrives(socket_t sock) const {
    const auto until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    // In slices, so that a stop ends the wait soon.
    while (svr_sock_ != INVALID_SOCKET) {
        const int left = millisecondsUntil(until);
        if (waitFor(sock, POLLIN, std::min(left, 100))) return true;
        if (left == 0) return false;
    }
    return false;
}

bool OwnUserServer::serve(socket_t sock) {
    DeadlineStream stream(sock, std::chrono::seconds(write_timeout_sec_) +
                                    std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::microseconds(write_timeout_usec_)));
    bool served = false;
    for (size_t count = std::max<size_t>(keep_alive_max_count_, 1); count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
        if (!stream.holdsUnread() && !nextRequestArrives(sock)) break;
        stream.setDeadline(Clock::now() + requestDeadline_);
        bool closed = false;
        served = process_request(stream, count == 1, closed, nullptr);
        // A request that ran out of time has had its answer: the rest of what it sends is not
        // read as a next request.
        if (!served || closed || stream.expired()) break;
    }
    return served;
}

}  // namespace zd::standin
