#include "platform/linux/net/loopback_peer.h"

#include <netinet/in.h>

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

}  // namespace

std::optional<uid_t> loopbackPeerUid(const sockaddr_storage& peer, const sockaddr_storage& local) {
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
