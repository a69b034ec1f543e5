/*
 * Maps the provider enumeration to and from its lower-case text, and decodes it from JSON,
 * rejecting values that are not strings and names it does not know.
 */
#include "foundation/oauth_provider.h"

namespace zd {

std::optional<OAuthProvider> OAuthProvider::fromRawValue(std::string_view raw) {
    if (raw == "apple") return apple;
    if (raw == "google") return google;
    return std::nullopt;
}

std::string_view OAuthProvider::rawValue() const {
    switch (value_) {
        case apple: return "apple";
        case google: return "google";
    }
    // Reached only for a value outside the enumeration, which then reads as "apple".
    return "apple";
}

OAuthProvider OAuthProvider::fromJSON(const Json& json) {
    if (!json.is_string()) JSONCoding::typeMismatch(json, "provider", "string");
    auto provider = fromRawValue(json.get<std::string>());
    if (!provider) {
        // An unknown name fails as a JSON type error whose message carries the offending text.
        throw Json::type_error::create(302, "unknown provider '" + json.get<std::string>() + "'", &json);
    }
    return *provider;
}

}  // namespace zd
