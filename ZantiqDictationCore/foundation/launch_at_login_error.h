#pragma once

#include <functional>
#include <string>

namespace zd {

// Failures of registering or removing the login item. It has no text of its own: its description
// is the generic one an error without a message gets.
class LaunchAtLoginError {
public:
    enum Value { registrationFailed, unregistrationFailed };

    constexpr LaunchAtLoginError(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    std::string userMessage() const;
    std::string plainDescription() const;
    bool operator==(const LaunchAtLoginError&) const = default;

private:
    Value value_;
};

}  // namespace zd

template <>
struct std::hash<zd::LaunchAtLoginError> {
    std::size_t operator()(zd::LaunchAtLoginError e) const noexcept { return std::hash<int>()(static_cast<int>(e)); }
};
