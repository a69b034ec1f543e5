#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "foundation/json_coding.h"

namespace zd {

// What the service is asked to do with the dictated text. Travels as its raw text.
class CompletionMode {
public:
    enum Value { improve, processCommand, processSelectedText };

    constexpr CompletionMode(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static std::optional<CompletionMode> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    static CompletionMode fromJSON(const Json& json);
    Json toJSON() const { return Json(rawValue()); }

private:
    Value value_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::CompletionMode)

template <>
struct std::hash<zd::CompletionMode> {
    std::size_t operator()(zd::CompletionMode m) const noexcept { return std::hash<int>()(static_cast<int>(m)); }
};
