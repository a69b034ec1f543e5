#include "platform/linux/net/loopback_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zd {

namespace {

// An address and port as the kernel writes them in /proc/net/tcp{,6}: the raw 32-bit words of the
// address in hexadecimal as this machine reads them, a colon, the port in hexadecimal.
struct ListedEnd {
    std::string address;
    unsigned port = 0;
};

std::string word(std::uint32_t raw) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", raw);
    return text;
}

// The forms under which one end can be listed: an IPv4 end in tcp, and in tcp6 as a mapped
// address (a dual-stack socket); an IPv6 end in tcp6.
std::vector<std::pair<bool, ListedEnd>> listedForms(const sockaddr_storage& end) {
    std::vector<std::pair<bool, ListedEnd>> forms;
    if (end.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(end);
        const unsigned port = ntohs(in.sin_port);
        forms.push_back({false, {word(in.sin_addr.s_addr), port}});
        std::uint32_t mapped[3] = {0, 0, htonl(0x0000FFFF)};
        forms.push_back({true, {word(mapped[0]) + word(mapped[1]) + word(mapped[2]) + word(in.sin_addr.s_addr), port}});
    } else if (end.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(end);
        std::uint32_t words[4];
        std::memcpy(words, &in6.sin6_addr, sizeof words);
        forms.push_back({true, {word(words[0]) + word(words[1]) + word(words[2]) + word(words[3]), ntohs(in6.sin6_port)}});
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) forms.push_back({false, {word(words[3]), ntohs(in6.sin6_port)}});
    }
    return forms;
}

// The state column's value of an established connection (TCP_ESTABLISHED, in hexadecimal).
constexpr const char* kEstablished = "01";

std::optional<ListedEnd> parseEnd(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    ListedEnd end{text.substr(0, colon), 0};
    try {
        end.port = static_cast<unsigned>(std::stoul(text.substr(colon + 1), nullptr, 16));
    } catch (...) {
        return std::nullopt;
    }
    return end;
}

// One end as the socket diagnostics take it: an IPv4 end as itself and, for a dual-stack socket,
// as a mapped IPv6 address; an IPv6 end as itself and, when it is a mapped one, as IPv4.
struct DiagEnd {
    int family = 0;
    std::uint32_t address[4] = {};
    std::uint16_t port = 0;  // network order
};

std::vector<DiagEnd> diagForms(const sockaddr_storage& end) {
    std::vector<DiagEnd> forms;
    if (end.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(end);
        DiagEnd four{AF_INET, {in.sin_addr.s_addr}, in.sin_port};
        DiagEnd six{AF_INET6, {0, 0, htonl(0x0000FFFF), in.sin_addr.s_addr}, in.sin_port};
        forms = {four, six};
    } else if (end.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(end);
        DiagEnd six{AF_INET6, {}, in6.sin6_port};
        std::memcpy(six.address, &in6.sin6_addr, sizeof six.address);
        forms.push_back(six);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) forms.push_back({AF_INET, {six.address[3]}, in6.sin6_port});
    }
    return forms;
}

// What the kernel's socket diagnostics say of the TCP socket whose own end is `self` and whose
// other end is `other`: its owner when it is established and open, `none` when there is no such
// socket, `unavailable` when the diagnostics cannot be asked at all.
struct Diagnosis {
    enum Kind { unavailable, none, owner } kind = unavailable;
    uid_t uid = 0;
};

Diagnosis askDiagnostics(int family, const DiagEnd& self, const DiagEnd& other) {
    // Made in the network namespace of this thread, like the table read below.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = self.port;
    message.request.id.idiag_dport = other.port;
    std::memcpy(message.request.id.idiag_src, self.address, sizeof self.address);
    std::memcpy(message.request.id.idiag_dst, other.address, sizeof other.address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return {};
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got = 0;
    do {
        got = ::recv(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return {};
    const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
    // What NLMSG_OK asks, without its comparison of the unsigned length with a signed count.
    if (reply->nlmsg_len < sizeof(nlmsghdr) || reply->nlmsg_len > static_cast<std::size_t>(got)) return {};
    if (reply->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
        // No such socket: an answer. Anything else (a kernel without these diagnostics): none.
        if (reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) return {Diagnosis::none};
        return {};
    }
    if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
    // As in the table: only a connection that is open at its end counts (see below).
    if (socket->idiag_state != TCP_ESTABLISHED || socket->idiag_inode == 0) return {Diagnosis::none};
    return {Diagnosis::owner, static_cast<uid_t>(socket->idiag_uid)};
}

}  // namespace

std::optional<uid_t> loopbackPeerUid(const sockaddr_storage& peer, const sockaddr_storage& local) {
    // The connecting socket alone, asked of the kernel: a full table of connections (another
    // user may fill it on purpose) would take as long to read as it is long.
    bool asked = true;
    for (const auto& self : diagForms(peer)) {
        for (const auto& other : diagForms(local)) {
            if (other.family != self.family) continue;
            const Diagnosis answer = askDiagnostics(self.family, self, other);
            if (answer.kind == Diagnosis::owner) return answer.uid;
            if (answer.kind == Diagnosis::unavailable) asked = false;
        }
    }
    if (asked) return std::nullopt;

    const auto peerForms = listedForms(peer);
    const auto localForms = listedForms(local);
    for (const bool six : {false, true}) {
        // The table of the network namespace this thread is in (/proc/net is the process's first
        // thread's, which may be another).
        std::ifstream table(six ? "/proc/thread-self/net/tcp6" : "/proc/thread-self/net/tcp");
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            char slot[16], localText[64], remoteText[64], state[8], queues[40], timer[40], retransmits[16];
            unsigned long uid = 0, timeout = 0, inode = 0;
            if (std::sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %lu %lu %lu", slot, localText, remoteText,
                            state, queues, timer, retransmits, &uid, &timeout, &inode) != 10)
                continue;
            // Only a connection that is open at its end counts. Once its owner has closed it (or
            // before it is connected) the kernel lists the row without a socket (inode 0) and
            // with uid 0, which would pass for root's.
            if (std::strcmp(state, kEstablished) != 0 || inode == 0) continue;
            // The connecting socket's row: its own end is our peer, its remote end is us.
            const auto listedLocal = parseEnd(localText);
            const auto listedRemote = parseEnd(remoteText);
            if (!listedLocal || !listedRemote) continue;
            auto matches = [six](const auto& forms, const ListedEnd& listed) {
                for (const auto& [inSix, form] : forms)
                    if (inSix == six && form.port == listed.port && form.address == listed.address) return true;
                return false;
            };
            if (matches(peerForms, *listedLocal) && matches(localForms, *listedRemote)) return static_cast<uid_t>(uid);
        }
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(int connectedSocket) {
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    if (::getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return std::nullopt;
    return loopbackPeerUid(peer, local);
}

}  // namespace zd
