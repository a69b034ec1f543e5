#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/error.h"

namespace zd {

using Json = nlohmann::ordered_json;

// A JSON text or value that could not be read as the record asked for (bad syntax, a missing or
// null required member, a member of the wrong type, an unknown enumeration text).
struct DecodingError {
    std::string message;

    std::string userMessage() const {
        return "The data couldn't be read because it isn't in the correct format.";
    }
    std::string plainDescription() const { return "DecodingError(" + message + ")"; }
    bool operator==(const DecodingError&) const = default;
};

// A value that could not be written as JSON (text that is not valid UTF-8).
struct EncodingError {
    std::string message;

    std::string userMessage() const { return "The data couldn't be written because it isn't in the correct format."; }
    std::string plainDescription() const { return "EncodingError(" + message + ")"; }
    bool operator==(const EncodingError&) const = default;
};

// Strict member readers shared by every record. JSON types are not converted: an integer is not a
// real and not a Boolean, a real is not an integer, a number is not text. Each reader throws the
// JSON library's own exception (type_error or out_of_range), which decode() turns into a
// DecodingError.
struct JSONCoding {
    // The object itself, or a type error when `value` is not an object.
    static const Json& requireObject(const Json& value, std::string_view what);
    // The member under `key`: present and not null, or an out_of_range / type error.
    static const Json& require(const Json& object, std::string_view key);
    // The member under `key` when present and not null.
    static const Json* optional(const Json& object, std::string_view key);

    static std::string requireString(const Json& object, std::string_view key);
    static std::optional<std::string> optionalString(const Json& object, std::string_view key);
    static std::int64_t requireInt64(const Json& object, std::string_view key);
    static std::uint64_t requireUInt64(const Json& object, std::string_view key);
    static std::uint16_t requireUInt16(const Json& object, std::string_view key);
    static bool requireBool(const Json& object, std::string_view key);
    // JSON integers are numbers too, so 2 reads as 2.0 (a real never reads as an integer).
    static double requireDouble(const Json& object, std::string_view key);

    [[noreturn]] static void typeMismatch(const Json& value, std::string_view key, std::string_view expected);

    // Parses `text` and reads it as T (through nlohmann's adl_serializer).
    template <class T>
    static std::expected<T, Error> decode(std::string_view text) {
        try {
            return Json::parse(text).get<T>();
        } catch (const Json::exception& e) {
            return std::unexpected(Error(DecodingError{e.what()}));
        }
    }
    // Reads an already parsed value as T.
    template <class T>
    static std::expected<T, Error> decodeValue(const Json& value) {
        try {
            return value.get<T>();
        } catch (const Json::exception& e) {
            return std::unexpected(Error(DecodingError{e.what()}));
        }
    }
    // Writes `value` as compact JSON text.
    template <class T>
    static std::expected<std::string, Error> encode(const T& value) {
        try {
            return Json(value).dump();
        } catch (const Json::exception& e) {
            return std::unexpected(Error(EncodingError{e.what()}));
        }
    }
};

}  // namespace zd

// Declares the nlohmann serializer of a record that offers `static T fromJSON(const Json&)` and
// `Json toJSON() const` (records have no default constructor, so the usual free functions don't fit).
#define ZD_JSON_SERIALIZER(Type)                                                        \
    template <>                                                                         \
    struct nlohmann::adl_serializer<Type> {                                             \
        static Type from_json(const zd::Json& json) { return Type::fromJSON(json); }    \
        static void to_json(zd::Json& json, const Type& value) { json = value.toJSON(); } \
    };

// Same for a record that is only ever written.
#define ZD_JSON_WRITER(Type)                                                            \
    template <>                                                                         \
    struct nlohmann::adl_serializer<Type> {                                             \
        static void to_json(zd::Json& json, const Type& value) { json = value.toJSON(); } \
    };
