/*
 * Backs HelpPage with a static table indexed by the enum value. Each row gives a page's raw id,
 * title, symbol name and section. Every accessor reads the row at value_, so the rows must stay in
 * the same order as HelpPage::Value.
 */
#include "windows/help_page.h"

namespace zd {

namespace {

struct PageInfo {
    std::string_view raw;
    std::string_view title;
    std::string_view icon;
    HelpSection::Value section;
};

constexpr PageInfo pageInfo[] = {
    {"how-it-works", "How Zantiq Works", "info.circle", HelpSection::gettingStarted},
    {"quick-setup", "Quick Setup", "play.circle", HelpSection::gettingStarted},
    {"dictation", "Dictation", "mic", HelpSection::dictationModes},
    {"smart-mode", "Smart Mode", "sparkles", HelpSection::dictationModes},
    {"edit-mode", "Edit Mode", "pencil.line", HelpSection::dictationModes},
    {"audio-issues", "Audio Input Issues", "waveform", HelpSection::troubleshooting},
    {"permissions", "Permissions", "lock.shield", HelpSection::troubleshooting},
    {"release-notes", "Release Notes", "doc.text", HelpSection::releaseNotes},
};

}  // namespace

// Searches the eight ids in a linear pass and compares exact bytes. An unknown id, or one that
// differs only in case, yields nullopt.
std::optional<HelpPage> HelpPage::fromRawValue(std::string_view raw) {
    for (auto page : allCases())
        if (pageInfo[page].raw == raw) return HelpPage(page);
    return std::nullopt;
}
std::string_view HelpPage::rawValue() const { return pageInfo[value_].raw; }
std::string_view HelpPage::title() const { return pageInfo[value_].title; }
std::string_view HelpPage::icon() const { return pageInfo[value_].icon; }
HelpSection HelpPage::section() const { return pageInfo[value_].section; }

}  // namespace zd
