#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "windows/help_section.h"

namespace zd {

// One page of the help window; its raw value is its id and what "lastSelectedHelpPage" stores.
class HelpPage {
public:
    enum Value { howItWorks, quickSetup, dictation, smartMode, editMode, audioIssues, permissions, releaseNotes };

    constexpr HelpPage(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 8> allCases() {
        return {howItWorks, quickSetup, dictation, smartMode, editMode, audioIssues, permissions, releaseNotes};
    }
    // Exactly the eight raw values (case-sensitive).
    static std::optional<HelpPage> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view title() const;
    // The system symbol shown beside the title.
    std::string_view icon() const;
    HelpSection section() const;

private:
    Value value_;
};

}  // namespace zd
