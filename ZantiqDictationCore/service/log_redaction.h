#pragma once

#include <string>
#include <string_view>

#include "platform/http_transport.h"

namespace zd {

// Keeps secrets out of the request log: bearer tokens in headers, and token and code values in
// JSON bodies and answers.
class LogRedaction {
public:
    static constexpr const char* placeholder = "<redacted>";

    // The header fields as a dictionary text, with the credentials of "Authorization" replaced.
    static std::string headersText(const HTTPHeaders& headers);
    // A JSON body with the values of secret members replaced, at any depth; other text unchanged.
    static std::string bodyText(std::string_view body);
    // Whether a JSON member of that name holds a secret.
    static bool isSecretKey(std::string_view key);
};

}  // namespace zd
