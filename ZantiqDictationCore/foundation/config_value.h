/*
 * Holds one configuration value as a variant whose kind is fixed by the constructor chosen. The
 * typed readers hand back a value or a pointer only when the stored kind matches exactly, and
 * never convert between kinds. Equality compares both kind and content, recursing through arrays
 * and dictionaries.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zd {

// One value of the configuration: what a property list holds. Integers, reals and Booleans are
// distinct kinds; a reader that asks for one kind gets nothing from another.
class ConfigValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Date = std::chrono::system_clock::time_point;
    using Array = std::vector<ConfigValue>;
    using Dictionary = std::map<std::string, ConfigValue, std::less<>>;

    ConfigValue(std::string value) : storage_(std::move(value)) {}
    // Without this overload a string literal would pick the bool constructor, because
    // pointer-to-bool is a standard conversion and wins over the user-defined conversion to
    // std::string; "text" would then be stored as true.
    ConfigValue(const char* value) : storage_(std::string(value)) {}
    ConfigValue(bool value) : storage_(value) {}
    // int, long and long long all land in the same int64_t alternative, so ConfigValue(5) ==
    // ConfigValue(5LL).
    ConfigValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
    ConfigValue(long value) : storage_(static_cast<std::int64_t>(value)) {}
    ConfigValue(long long value) : storage_(static_cast<std::int64_t>(value)) {}
    // A double stays its own kind: ConfigValue(1.0) != ConfigValue(1), and asInteger() on it is
    // nullopt.
    ConfigValue(double value) : storage_(value) {}
    ConfigValue(Date value) : storage_(value) {}
    ConfigValue(Data value) : storage_(std::move(value)) {}
    ConfigValue(Array value) : storage_(std::move(value)) {}
    ConfigValue(Dictionary value) : storage_(std::move(value)) {}

    bool isString() const { return std::holds_alternative<std::string>(storage_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(storage_); }
    bool isReal() const { return std::holds_alternative<double>(storage_); }
    bool isBool() const { return std::holds_alternative<bool>(storage_); }
    bool isDictionary() const { return std::holds_alternative<Dictionary>(storage_); }
    bool isArray() const { return std::holds_alternative<Array>(storage_); }

    std::optional<std::string> asString() const { return get<std::string>(); }
    std::optional<std::int64_t> asInteger() const { return get<std::int64_t>(); }
    std::optional<double> asReal() const { return get<double>(); }
    std::optional<bool> asBool() const { return get<bool>(); }
    std::optional<Date> asDate() const { return get<Date>(); }
    // These three lend the stored data by pointer instead of copying it. The pointer is null for
    // any other kind and stays valid only while this value lives unchanged.
    const Data* data() const { return std::get_if<Data>(&storage_); }
    const Array* array() const { return std::get_if<Array>(&storage_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&storage_); }

    bool operator==(const ConfigValue&) const = default;

private:
    // Shared by the as... readers: a copy of T when T is the active alternative, otherwise
    // nullopt.
    template <class T>
    std::optional<T> get() const {
        if (auto p = std::get_if<T>(&storage_)) return *p;
        return std::nullopt;
    }

    std::variant<std::string, std::int64_t, double, bool, Date, Data, Array, Dictionary> storage_;
};

}  // namespace zd
