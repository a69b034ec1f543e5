#pragma once

#include <optional>
#include <string>

namespace zd {

// The parts of an absolute web address that decide where a request goes, read by the same URL
// parser that the HTTP transport connects with (libcurl's), so a decision made on them is the
// one the transport follows. Any thread.
struct WebAddress {
    std::string scheme;  // lower case
    // Lower case, without a final dot ("Example.COM." is "example.com"); an IPv6 literal without
    // its brackets and zone id.
    std::string host;
    std::optional<int> port;  // as written; none when the address names none

    // None for text that is not an absolute address with a host.
    static std::optional<WebAddress> parse(const std::string& url);
};

}  // namespace zd
