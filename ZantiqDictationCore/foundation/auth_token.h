#pragma once

#include <cstdint>
#include <string>

#include "foundation/json_coding.h"

namespace zd {

// The service's answer to a sign-in code exchange and to a token refresh.
class AuthToken {
public:
    AuthToken(std::string apiToken, std::int64_t apiTokenExpiresIn, std::string refreshToken)
        : apiToken_(std::move(apiToken)), apiTokenExpiresIn_(apiTokenExpiresIn), refreshToken_(std::move(refreshToken)) {}

    const std::string& apiToken() const { return apiToken_; }
    // Lifetime of the API token in seconds from receipt.
    std::int64_t apiTokenExpiresIn() const { return apiTokenExpiresIn_; }
    const std::string& refreshToken() const { return refreshToken_; }

    static AuthToken fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string apiToken_;
    std::int64_t apiTokenExpiresIn_;
    std::string refreshToken_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::AuthToken)
