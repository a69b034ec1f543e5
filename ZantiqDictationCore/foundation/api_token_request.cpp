/*
 * Converts the token refresh request to and from JSON. The refresh token sits under
 * "refresh_token", and the shared device-auth helpers read and write the device fields.
 */
#include "foundation/api_token_request.h"

namespace zd {

ApiTokenRequest ApiTokenRequest::fromJSON(const Json& json) {
    auto refreshToken = JSONCoding::requireString(json, "refresh_token");
    return ApiTokenRequest(std::move(refreshToken), decodeDeviceAuth(json));
}

Json ApiTokenRequest::toJSON() const {
    Json json = Json::object();
    json["refresh_token"] = refreshToken_;
    encodeDeviceAuth(json);
    return json;
}

}  // namespace zd
