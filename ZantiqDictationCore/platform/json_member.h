#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zd {

// Members of JSON that this program does not control (a file on disk that anyone may have edited
// or damaged, the answer of another program): a member that is missing, or of another type than
// the one asked for, reads as none, never as the JSON library's type exception. Integers must fit
// the type asked for. Works with nlohmann's json and ordered_json; any thread.
template <class T, class Json>
std::optional<T> jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(std::string(key));
    if (found == object.end()) return std::nullopt;
    const Json& value = *found;
    if constexpr (std::same_as<T, std::string>) {
        if (value.is_string()) return value.template get<std::string>();
    } else if constexpr (std::same_as<T, bool>) {
        if (value.is_boolean()) return value.template get<bool>();
    } else if constexpr (std::integral<T>) {
        if (value.is_number_unsigned()) {
            const auto number = value.template get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(number);
        } else if (value.is_number_integer()) {
            const auto number = value.template get<std::int64_t>();
            if (std::in_range<T>(number)) return static_cast<T>(number);
        }
    } else {
        static_assert(std::same_as<T, std::string>, "jsonMember reads text, Booleans and integers");
    }
    return std::nullopt;
}

// The member under `key` when it is an object; none otherwise.
template <class Json>
const Json* jsonObjectMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace zd
