/*
 * Parses a callback address into its query items. It checks the scheme and the characters, splits
 * the query between '?' and '#' on '&' and '=', and percent-decodes each half. values returns
 * every item with a given name, in order.
 */
#include "service/callback_url.h"

#include <cctype>

namespace zd {

namespace {

// Returns -1 for any character that is not a hex digit, which percentDecode treats as a broken
// escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' is kept as it is and not turned into a space. For example "a%20b" gives "a b", while "%2" or
// "%zz" gives none.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<CallbackURL> CallbackURL::parse(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // Bytes at 0x80 and above pass, so UTF-8 is allowed; spaces, control bytes and DEL are
    // rejected.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    CallbackURL url;
    auto query = text.find('?');
    if (query == std::string::npos) return url;
    std::string_view rest(text);
    rest = rest.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    while (true) {
        const auto amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        const auto eq = item.find('=');
        auto name = percentDecode(item.substr(0, eq));
        if (!name) return std::nullopt;
        std::optional<std::string> value;
        if (eq != std::string_view::npos) {
            value = percentDecode(item.substr(eq + 1));
            if (!value) return std::nullopt;
        }
        // Empty items, as in "a=1&&b", are skipped. "a" gives a name with no value, "a=" an empty
        // value, and "=x" an empty name.
        if (!item.empty()) url.items_.emplace_back(std::move(*name), std::move(value));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return url;
}

std::vector<std::optional<std::string>> CallbackURL::values(const std::string& name) const {
    std::vector<std::optional<std::string>> found;
    for (const auto& [itemName, value] : items_) {
        if (itemName == name) found.push_back(value);
    }
    return found;
}

}  // namespace zd
