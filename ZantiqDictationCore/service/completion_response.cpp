#include "service/completion_response.h"

#include <optional>

namespace zd {
namespace {

// The code unit of a "\uXXXX" escape starting at `at` (the backslash), when it is one.
std::optional<unsigned> escapedUnit(std::string_view json, std::size_t at) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = json[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string CompletionResponse::withUnpairedSurrogatesReplaced(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    bool inString = false;
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (!inString) {
            inString = c == '"';
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '"') {
            inString = false;
            out.push_back(c);
            ++i;
            continue;
        }
        // A backslash that is the last character is copied alone.
        if (c != '\\' || i + 1 >= json.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::optional<unsigned> unit = escapedUnit(json, i);
        if (!unit) {
            // Any other escape ("\\", "\"") is copied whole, so that its second character is not
            // read as the start of something else.
            out.append(json.substr(i, 2));
            i += 2;
            continue;
        }
        if (isHighSurrogate(*unit)) {
            if (const auto low = escapedUnit(json, i + 6); low && isLowSurrogate(*low)) {
                out.append(json.substr(i, 12));
                i += 12;
                continue;
            }
            out.append("\\ufffd");
        } else if (isLowSurrogate(*unit)) {
            out.append("\\ufffd");
        } else {
            out.append(json.substr(i, 6));
        }
        i += 6;
    }
    return out;
}

std::expected<CompletionResponse, Error> CompletionResponse::decode(std::string_view json) {
    return JSONCoding::decode<CompletionResponse>(withUnpairedSurrogatesReplaced(json));
}

}  // namespace zd
