#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zd {

class HTTPHeaders;

// Keeps secrets out of the request log: bearer tokens in headers, and token and code values in
// bodies and answers, JSON or not; and the user's words (the dictated text, the context around
// the cursor, the completion), which the log never holds.
class LogRedaction {
public:
    static constexpr const char* placeholder = "<redacted>";
    // JSON nested deeper than this is redacted as text: no real answer comes near it, and walking
    // it as a tree would take one stack frame per level.
    static constexpr std::size_t maxJSONDepth = 64;

    // The header fields as a dictionary text, with the credentials of "Authorization" replaced.
    static std::string headersText(const HTTPHeaders& headers);
    // A JSON body with the values of secret members replaced, at any depth; any other text (not
    // JSON, or nested too deeply) with the values after secret names ("name": value, name=value)
    // replaced.
    static std::string bodyText(std::string_view body);
    // Whether a member of that name holds a secret or the user's words: "refresh_token", "refreshToken",
    // "Refresh-Token" alike (case, '_', '-', '.' and spaces do not count).
    static bool isSecretKey(std::string_view key);
};

}  // namespace zd
