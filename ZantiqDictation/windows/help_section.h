#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace zd {

class HelpPage;

// The groups of help pages, in sidebar order.
class HelpSection {
public:
    enum Value { gettingStarted, dictationModes, troubleshooting, releaseNotes };

    constexpr HelpSection(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 4> allCases() { return {gettingStarted, dictationModes, troubleshooting, releaseNotes}; }
    static std::optional<HelpSection> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    std::string_view title() const;
    // The section's pages, in page order.
    std::vector<HelpPage> pages() const;

private:
    Value value_;
};

}  // namespace zd
