/*
 * Frames and exchanges i3-style IPC messages with sway over a Unix socket. send() writes a 14-byte
 * header (magic, payload length, type) and then the payload, read() takes one header and then its
 * payload, and request() pairs them by dropping messages of other types until the reply arrives.
 * With a deadline, every wait on the socket goes through ready(), which polls only for the time
 * left; without one, ready() returns at once and the calls block. shutdown() closes both
 * directions, so a read() waiting on another thread returns none.
 */
#include "platform/linux/wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/json_member.h"

namespace zd {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// 6 magic bytes, then a 4-byte length and a 4-byte type: 14 bytes.
constexpr size_t kHeader = sizeof kMagic + 8;

}  // namespace

SwayIpc::SwayIpc(std::string socketPath, std::optional<Clock::time_point> deadline) : deadline_(deadline) {
    sockaddr_un address{};
    // The path must leave room in sun_path for its terminating NUL. Otherwise no socket is made,
    // and connected() stays false.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return;
    // With a deadline the socket never blocks: a connection that sway's full backlog would hold
    // is refused at once (EAGAIN), and reads and writes wait in poll() until the deadline.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (deadline ? SOCK_NONBLOCK : 0), 0));
    if (!fd) return;
    address.sun_family = AF_UNIX;
    // Copying size() + 1 bytes includes the NUL.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // On failure the local fd closes as it goes out of scope, and fd_ stays empty.
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) fd_ = std::move(fd);
}

bool SwayIpc::ready(short events) {
    if (!deadline_) return true;
    for (;;) {
        // Rounding up means 0.3 ms left polls for 1 ms instead of 0, so the loop never spins on a
        // zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd = {fd_.get(), events, 0};
        const int n = poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // 0 is poll's timeout, so the deadline has passed.
        return n > 0;
    }
}

bool SwayIpc::readExactly(char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (!ready(POLLIN)) return false;
        const ssize_t n = ::read(fd_.get(), out + done, size - done);
        // EAGAIN loops back through ready(), which waits again, still bound by the deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of 0 means sway closed the connection.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

SwayIpc::~SwayIpc() = default;

void SwayIpc::shutdown() {
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

bool SwayIpc::send(uint32_t type, const std::string& payload) {
    if (!fd_) return false;
    std::string message(kMagic, sizeof kMagic);
    const uint32_t length = static_cast<uint32_t>(payload.size());
    // The length and type go out in native byte order, with no conversion.
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    size_t done = 0;
    while (done < message.size()) {
        if (!ready(POLLOUT)) return false;
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_.get(), message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<SwayIpc::Message> SwayIpc::read() {
    if (!fd_) return std::nullopt;
    char header[kHeader];
    // A bad magic means the stream is out of step, so the message is refused.
    if (!readExactly(header, kHeader) || std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
    uint32_t length = 0;
    Message message;
    std::memcpy(&length, header + sizeof kMagic, 4);
    std::memcpy(&message.type, header + sizeof kMagic + 4, 4);
    // A length above 64 MiB is refused before the buffer is resized.
    if (length > (64u << 20)) return std::nullopt;
    message.payload.resize(length);
    if (length && !readExactly(message.payload.data(), length)) return std::nullopt;
    return message;
}

std::optional<std::string> SwayIpc::request(uint32_t type, const std::string& payload) {
    if (!send(type, payload)) return std::nullopt;
    for (;;) {
        auto message = read();
        if (!message) return std::nullopt;
        // Events carry eventBit in their type, so they never match a request's type and are
        // skipped.
        if (message->type == type) return std::move(message->payload);
    }
}

bool SwayIpc::commandsSucceeded(const std::string& reply) {
    auto json = nlohmann::json::parse(reply, nullptr, false);
    // An empty array counts as a failure.
    if (!json.is_array() || json.empty()) return false;
    for (const auto& result : json) {
        if (jsonMember<bool>(result, "success") != true) return false;
    }
    return true;
}

bool SwayIpc::succeeded(const std::string& reply) {
    return jsonMember<bool>(nlohmann::json::parse(reply, nullptr, false), "success") == true;
}

}  // namespace zd
