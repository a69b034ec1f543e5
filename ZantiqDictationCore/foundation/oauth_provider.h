/*
 * Wraps the provider enumeration in a class that converts to and from it implicitly, travels in
 * JSON as its raw text, and can key unordered containers.
 */
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "foundation/json_coding.h"

namespace zd {

// The sign-in providers. Travels as its raw text.
class OAuthProvider {
public:
    enum Value { apple, google };

    // Not explicit, so a plain enumerator converts to OAuthProvider wherever one is expected.
    constexpr OAuthProvider(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Case-sensitive: "Apple" names no provider.
    static std::optional<OAuthProvider> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    static OAuthProvider fromJSON(const Json& json);
    Json toJSON() const { return Json(rawValue()); }

private:
    Value value_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::OAuthProvider)

template <>
struct std::hash<zd::OAuthProvider> {
    // Hashes the enumerator's integer value.
    std::size_t operator()(zd::OAuthProvider p) const noexcept { return std::hash<int>()(static_cast<int>(p)); }
};
