#pragma once

#include <string>

namespace zd {

// Whether the host of a web address is reached without a default route. Stateless; any thread.
class UrlHost {
public:
    // Whether `host` (lower-case; an IPv6 literal without its brackets and zone id) stays on this
    // machine or its link: a loopback host
    // (127.0.0.0/8, ::1, localhost and names under .localhost) or a link-local one
    // (169.254.0.0/16, fe80::/10), IPv4 ones also written as IPv6 (::ffff:127.0.0.1).
    static bool isOnThisLink(const std::string& host);
};

}  // namespace zd
