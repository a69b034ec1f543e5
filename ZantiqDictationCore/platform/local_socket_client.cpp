/*
 * Sends one request over a UNIX stream socket and reads back one line, all bounded by a deadline
 * taken at the start. Connect and send are limited by a send timeout, and the read by poll with
 * the time that remains. A timeout becomes noAnswer; a refused connection or a closed peer becomes
 * noListener.
 */
#include "platform/local_socket_client.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include "platform/unique_fd.h"

namespace zd {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, rounded up so that 1.2 ms left polls for 2 ms, not 1. It is 0
// once the deadline has passed, and at most 60000 so that the cast to int cannot overflow.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
}

}  // namespace

std::expected<std::string, LocalSocketClient::Failure> LocalSocketClient::exchange(const std::filesystem::path& path,
                                                                                   const std::string& request,
                                                                                   std::chrono::milliseconds timeout,
                                                                                   int* listenerPid) {
    const auto deadline = Clock::now() + timeout;
    // Cleared first, so a caller sees 0 whenever no connection was made.
    if (listenerPid) *listenerPid = 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // A path that does not fit sun_path with its terminating zero is refused instead of being cut
    // short.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::unexpected(Failure::noListener);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(Failure::noListener);
    // A listener whose queue is full keeps connect and send waiting: no longer than the deadline.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        // A full listener queue that outlasts the send timeout ends here: something is there but
        // it is not answering.
        if (error == EAGAIN || error == EINPROGRESS) return std::unexpected(Failure::noAnswer);
        return std::unexpected(Failure::noListener);
    }
    if (listenerPid) {
        ucred listener{};
        socklen_t size = sizeof(listener);
        // Read right after connecting, so even a request that later times out can be put down to
        // the listening process.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &listener, &size) == 0) *listenerPid = listener.pid;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL makes a peer that has closed produce an error instead of a signal.
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::unexpected(Failure::noAnswer);
        if (n <= 0) return std::unexpected(Failure::noListener);  // it went away: a server that is quitting
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    // Reads until a line break has arrived, the peer closes or fails (recv gives 0 or less), or
    // poll runs out of time.
    while (answer.find('\n') == std::string::npos) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::unexpected(Failure::noAnswer);
        char buffer[256];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    // A peer that closed without sending anything counts as not listening.
    if (answer.empty()) return std::unexpected(Failure::noListener);
    // Bytes after the first line break are dropped: "ok\nmore" becomes "ok\n".
    if (const auto end = answer.find('\n'); end != std::string::npos) answer.resize(end + 1);
    return answer;
}

}  // namespace zd
