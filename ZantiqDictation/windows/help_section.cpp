/*
 * Backs HelpSection with a table of raw ids and titles indexed by the enum value, so the rows must
 * follow the order of HelpSection::Value.
 */
#include "windows/help_section.h"

#include "windows/help_page.h"

namespace zd {

namespace {

struct SectionInfo {
    std::string_view raw;
    std::string_view title;
};

constexpr SectionInfo sectionInfo[] = {
    {"getting-started", "Getting Started"},
    {"dictation-modes", "Dictation Modes"},
    {"troubleshooting", "Troubleshooting"},
    {"release-notes-section", "Release Notes"},
};

}  // namespace

std::optional<HelpSection> HelpSection::fromRawValue(std::string_view raw) {
    for (auto section : allCases())
        if (sectionInfo[section].raw == raw) return HelpSection(section);
    return std::nullopt;
}
std::string_view HelpSection::rawValue() const { return sectionInfo[value_].raw; }
std::string_view HelpSection::title() const { return sectionInfo[value_].title; }

// Membership is derived from each page's own section rather than stored here, so the result
// follows HelpPage::allCases order. For example, dictationModes yields dictation, smartMode and
// editMode.
std::vector<HelpPage> HelpSection::pages() const {
    std::vector<HelpPage> result;
    for (auto page : HelpPage::allCases())
        if (HelpPage(page).section() == value_) result.emplace_back(page);
    return result;
}

}  // namespace zd
