#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace zd {

// The kinds of user feedback; the raw text is what the feedback request sends as "type".
class FeedbackType {
public:
    enum Value { issue, suggestion };

    constexpr FeedbackType(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static std::optional<FeedbackType> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    static constexpr std::array<Value, 2> allCases() { return {issue, suggestion}; }

private:
    Value value_;
};

}  // namespace zd

template <>
struct std::hash<zd::FeedbackType> {
    std::size_t operator()(zd::FeedbackType t) const noexcept { return std::hash<int>()(static_cast<int>(t)); }
};
