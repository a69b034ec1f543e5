#include "platform/url_host.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zd {

std::string UrlHost::of(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return {};
    std::string host;
    char* part = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        host = part;
        curl_free(part);
    }
    curl_url_cleanup(handle);
    // An IPv6 literal comes in brackets, with a zone id after '%' for a link-local one.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (const auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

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
