/*
 * Implements the strict member readers. Each one finds the member through require or optional,
 * checks its JSON type and only then converts it, so nlohmann's own lenient conversions never run.
 * A mismatch throws a type_error with id 302 that names the member, what was expected and what was
 * found. A missing required member throws out_of_range with id 403. The library's exceptions pass
 * through unchanged, for decode() or decodeValue() to catch.
 */
#include "foundation/json_coding.h"

#include <limits>

namespace zd {

namespace {

// nlohmann names every number "number", so integers and reals are told apart here for the message,
// as in "expected string, found integer".
std::string typeName(const Json& value) {
    if (value.is_number_integer()) return "integer";
    if (value.is_number_float()) return "real";
    return value.type_name();
}

}  // namespace

void JSONCoding::typeMismatch(const Json& value, std::string_view key, std::string_view expected) {
    throw Json::type_error::create(
        302, "member '" + std::string(key) + "': expected " + std::string(expected) + ", found " + typeName(value),
        &value);
}

const Json& JSONCoding::requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) typeMismatch(value, what, "object");
    return value;
}

const Json& JSONCoding::require(const Json& object, std::string_view key) {
    requireObject(object, "(record)");
    auto it = object.find(key);
    if (it == object.end()) {
        throw Json::out_of_range::create(403, "key '" + std::string(key) + "' not found", &object);
    }
    // A member written as null is present, yet it is refused as a type error rather than reported
    // as missing.
    if (it->is_null()) typeMismatch(*it, key, "a value");
    return *it;
}

const Json* JSONCoding::optional(const Json& object, std::string_view key) {
    requireObject(object, "(record)");
    auto it = object.find(key);
    // Here null reads as absent, so {"k": null} and {} both give nullptr.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string JSONCoding::requireString(const Json& object, std::string_view key) {
    const Json& value = require(object, key);
    if (!value.is_string()) typeMismatch(value, key, "string");
    return value.get<std::string>();
}

std::optional<std::string> JSONCoding::optionalString(const Json& object, std::string_view key) {
    const Json* value = optional(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) typeMismatch(*value, key, "string");
    return value->get<std::string>();
}

std::int64_t JSONCoding::requireInt64(const Json& object, std::string_view key) {
    const Json& value = require(object, key);
    // Non-negative integers arrive unsigned, so 9223372036854775808, one above the signed maximum,
    // is refused.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            typeMismatch(value, key, "64-bit signed integer");
        }
        return static_cast<std::int64_t>(u);
    }
    // A real such as 2.0 is refused here even though its value is whole.
    if (!value.is_number_integer()) typeMismatch(value, key, "integer");
    return value.get<std::int64_t>();
}

std::uint64_t JSONCoding::requireUInt64(const Json& object, std::string_view key) {
    const Json& value = require(object, key);
    if (!value.is_number_unsigned()) {
        // nlohmann stores non-negative integers as unsigned, so a signed one here is negative.
        typeMismatch(value, key, "unsigned integer");
    }
    return value.get<std::uint64_t>();
}

std::uint16_t JSONCoding::requireUInt16(const Json& object, std::string_view key) {
    std::uint64_t v = requireUInt64(object, key);
    // 70000 passes requireUInt64 but exceeds 65535; at() cannot throw here because the member was
    // already found.
    if (v > std::numeric_limits<std::uint16_t>::max()) typeMismatch(object.at(key), key, "16-bit unsigned integer");
    return static_cast<std::uint16_t>(v);
}

bool JSONCoding::requireBool(const Json& object, std::string_view key) {
    const Json& value = require(object, key);
    if (!value.is_boolean()) typeMismatch(value, key, "boolean");
    return value.get<bool>();
}

double JSONCoding::requireDouble(const Json& object, std::string_view key) {
    const Json& value = require(object, key);
    if (!value.is_number()) typeMismatch(value, key, "number");
    return value.get<double>();
}

}  // namespace zd
