/*
 * Reads and writes the service's token answer as JSON under "api_token", "api_token_expires_in"
 * and "refresh_token". fromJSON requires all three keys, and the lifetime must be a 64-bit
 * integer.
 */
#include "foundation/auth_token.h"

namespace zd {

AuthToken AuthToken::fromJSON(const Json& json) {
    auto apiToken = JSONCoding::requireString(json, "api_token");
    auto expiresIn = JSONCoding::requireInt64(json, "api_token_expires_in");
    auto refreshToken = JSONCoding::requireString(json, "refresh_token");
    return AuthToken(std::move(apiToken), expiresIn, std::move(refreshToken));
}

Json AuthToken::toJSON() const {
    Json json = Json::object();
    json["api_token"] = apiToken_;
    json["api_token_expires_in"] = apiTokenExpiresIn_;
    json["refresh_token"] = refreshToken_;
    return json;
}

}  // namespace zd
