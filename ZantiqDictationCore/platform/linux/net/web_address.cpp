/*
 * Parses a URL with libcurl's URL interface into a lowercase scheme, a bare lowercase host and the
 * port, when one is written.
 */
#include "platform/web_address.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace zd {

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    // libcurl allocates the returned text; it is copied and then released with curl_free.
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value = text;
    curl_free(text);
    return value;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> handle(curl_url());
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch still parse. Any parse
    // failure yields none.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    WebAddress address;
    address.scheme = lowerCase(std::move(*scheme));
    // A bracketed IPv6 host loses its brackets and any zone: "[fe80::1%eth0]" becomes "fe80::1". A
    // lone "[" is left alone by the size check.
    if (host->size() > 1 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
        if (const auto zone = host->find('%'); zone != std::string::npos) host->resize(zone);
    } else if (host->size() > 1 && host->back() == '.') {
        host->pop_back();  // the fully qualified spelling of the same name
    }
    address.host = lowerCase(std::move(*host));
    if (auto port = part(handle.get(), CURLUPART_PORT)) address.port = std::stoi(*port);
    return address;
}

}  // namespace zd
