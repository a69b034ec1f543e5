#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zd {

// Base64 (RFC 4648) through OpenSSL's encoder: the one spelling of it in the program. Any thread.
class Base64 {
public:
    // The standard alphabet, padded with '='.
    static std::string encode(std::span<const unsigned char> data);
    static std::string encode(std::string_view data) {
        return encode(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    }
    // The URL-safe alphabet without padding (RFC 4648 section 5), as OAuth writes it.
    static std::string encodeUrl(std::span<const unsigned char> data);

    // Strict: only text that encode() writes for some data is read (the standard alphabet,
    // padding to a multiple of four and only at the end, no white space, unused bits zero), so
    // one value has one spelling. None for anything else.
    static std::optional<std::vector<unsigned char>> decode(std::string_view text);
};

}  // namespace zd
