#pragma once

#include <string>
#include <string_view>

namespace zd {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut-off sequence.
bool isValidUTF8(std::string_view text);

// Percent-encodes every byte but the unreserved characters (letters, digits, "-", "_", ".", "~")
// and those listed in `keep`, for query values, form bodies and file URLs.
std::string percentEncode(std::string_view text, std::string_view keep = {});

}  // namespace zd
