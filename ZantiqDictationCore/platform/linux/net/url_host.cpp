/*
 * Tells whether a host string names this machine or its own link: localhost and its subnames, IPv4
 * loopback and link-local addresses, IPv6 loopback and link-local addresses, and IPv4 addresses
 * written in mapped IPv6 form.
 */
#include "platform/url_host.h"

#include <arpa/inet.h>

#include <cstdint>

namespace zd {

bool UrlHost::isOnThisLink(const std::string& host) {
    if (host.empty()) return false;
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        const uint32_t address = ntohl(v4.s_addr);
        return (address >> 24) == 127 || (address >> 16) == 0xA9FE;  // 127.0.0.0/8, 169.254.0.0/16
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6)) return true;
        // An IPv4 address written as IPv6 (::ffff:127.0.0.1).
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            const uint8_t* bytes = v6.s6_addr;
            return bytes[12] == 127 || (bytes[12] == 169 && bytes[13] == 254);
        }
    }
    return false;
}

}  // namespace zd
