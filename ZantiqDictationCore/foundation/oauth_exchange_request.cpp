/*
 * Converts the code exchange body to and from JSON; the device fields are read from and written
 * into the same flat object as provider and code.
 */
#include "foundation/oauth_exchange_request.h"

namespace zd {

OAuthExchangeRequest OAuthExchangeRequest::fromJSON(const Json& json) {
    auto provider = OAuthProvider::fromJSON(JSONCoding::require(json, "provider"));
    auto code = JSONCoding::requireString(json, "code");
    return OAuthExchangeRequest(provider, std::move(code), decodeDeviceAuth(json));
}

Json OAuthExchangeRequest::toJSON() const {
    Json json = Json::object();
    json["provider"] = provider_.rawValue();
    json["code"] = code_;
    encodeDeviceAuth(json);
    return json;
}

}  // namespace zd
