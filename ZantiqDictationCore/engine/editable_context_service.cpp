/*
 * Reads the text around the cursor of an editable accessibility element. extract first checks the
 * element's role or editable flags and reads the selection. For the text before and after the
 * cursor it reads the value and selected range again and converts the value to UTF-16, so the
 * range's offsets index it. It clamps each cut with boundary and trims the result to
 * maxContextWords_ words of a whitespace-delimited pattern. It then strips a leading copy of the
 * selection from the text after the cursor and fills the element's metadata with its role, label,
 * help, description and web context.
 */
#include "engine/editable_context_service.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <array>
#include <vector>


namespace zd {
namespace {

// Roles that count as editable by themselves; other elements need an editable ancestor or the
// editable flag.
constexpr std::array<std::string_view, 4> kEditableRoles = {"AXTextField", "AXTextArea", "AXWebArea", "AXComboBox"};

// One word is a maximal run of non-white-space characters. Compiled once, shared read-only.
const icu::RegexPattern& wordPattern() {
    // A function-local static, so the pattern is compiled once on first use even when several
    // threads call in at once.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(UNICODE_STRING_SIMPLE("\\S+"), 0, status));
        return U_SUCCESS(status) ? std::move(p) : nullptr;
    }();
    return *pattern;
}

struct Match {
    int32_t start;
    int32_t end;
};

// Collects every match's start and end as UTF-16 offsets into text. A failing status ends the loop
// early and returns the matches found so far.
std::vector<Match> words(const icu::UnicodeString& text) {
    std::vector<Match> result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(wordPattern().matcher(text, status));
    if (U_FAILURE(status)) return result;
    while (matcher->find(status) && U_SUCCESS(status)) {
        result.push_back({matcher->start(status), matcher->end(status)});
    }
    return result;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A cut position inside the text: clamped to it, and moved before a surrogate pair it would split.
int32_t boundary(const icu::UnicodeString& text, long offset) {
    // Example: for "a😀b" the emoji is two code units, so the length is 4. Offset 2 lands on the
    // trail unit after a lead and becomes 1. An offset of 7 becomes 4 and -3 becomes 0.
    if (offset <= 0) return 0;
    if (offset >= text.length()) return text.length();
    auto at = static_cast<int32_t>(offset);
    if (U16_IS_TRAIL(text.charAt(at)) && U16_IS_LEAD(text.charAt(at - 1))) --at;
    return at;
}

}  // namespace

// The element's value as UTF-16, with the selected range read in the same pass, so both of the
// cursor texts cut the same string.
struct EditableContextService::ValueAndSelection {
    icu::UnicodeString value;
    TextRange range;
};

EditableContextService::EditableContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                                               std::shared_ptr<WebContextServiceProtocol> webContextService,
                                               std::shared_ptr<LoggerProtocol> logger)
    : accessibilityService_(std::move(accessibilityService)),
      webContextService_(std::move(webContextService)),
      logger_(std::move(logger)) {}

EditableContextService::EditableContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                                               std::shared_ptr<LoggerProtocol> logger)
    : EditableContextService(accessibilityService, std::make_shared<WebContextService>(accessibilityService),
                             std::move(logger)) {}

void EditableContextService::log(const std::string& message, LogLevel level) const {
    if (logger_) logger_->log(message, level);
}

// Without a readable role the element is never editable, whatever its editable flag says.
bool EditableContextService::isEditable(const AccessiblePtr& element) {
    auto role = accessibilityService_->attribute<std::string>(element, AccessibleProperty::role);
    if (!role) return false;
    for (auto editable : kEditableRoles) {
        if (*role == editable) return true;
    }
    // Only the presence of an editable ancestor counts here, not its value.
    if (accessibilityService_->attribute<AccessibleValue>(element, AccessibleProperty::editableAncestor)) return true;
    return accessibilityService_->attribute<bool>(element, AccessibleProperty::editable).value_or(false);
}

// Returns nothing when the value or range cannot be read, or when the range attribute holds some
// other kind of value; the cursor texts are then absent rather than empty.
auto EditableContextService::valueAndSelection(const AccessiblePtr& element) -> std::optional<ValueAndSelection> {
    auto value = accessibilityService_->attribute<std::string>(element, AccessibleProperty::value);
    if (!value) {
        log("Unable to get text value from element", LogLevel::debug);
        return std::nullopt;
    }
    auto range = accessibilityService_->attribute<AccessibleValue>(element, AccessibleProperty::selectedTextRange);
    if (!range) {
        log("Unable to get range attribute '" + std::string(AccessibleProperty::selectedTextRange) + "' from element",
            LogLevel::debug);
        return std::nullopt;
    }
    auto* unpacked = std::get_if<TextRange>(&*range);
    if (!unpacked) {
        log("Unable to convert AccessibleValue to CFRange", LogLevel::error);
        return std::nullopt;
    }
    // The UTF-8 value is converted to UTF-16 because the range's location and length count UTF-16
    // code units.
    return ValueAndSelection{icu::UnicodeString::fromUTF8(*value), *unpacked};
}

std::optional<std::string> EditableContextService::selectedText(const AccessiblePtr& element) {
    auto text = accessibilityService_->attribute<std::string>(element, AccessibleProperty::selectedText);
    if (!text) log("Unable to get selected text from element", LogLevel::debug);
    return text;
}

std::optional<std::string> EditableContextService::textBeforeCursor(const AccessiblePtr& element) {
    auto source = valueAndSelection(element);
    if (!source) return std::nullopt;
    // A cursor at or before the start gives an empty text, which is still a present answer.
    if (source->range.location < 1) return std::string();
    const int32_t location = boundary(source->value, source->range.location);
    icu::UnicodeString before(source->value, 0, location);
    if (!before.isEmpty()) {
        auto found = words(before);
        // Example with a limit of 2: "one two three " has 3 words, found[1].start is 4, and
        // removing the first 4 units leaves "two three ".
        if (found.size() > static_cast<std::size_t>(maxContextWords_)) {
            // Keep the last words, with the white space between them and after the last one.
            before.remove(0, found[found.size() - maxContextWords_].start);
        }
    }
    return utf8(before);
}

std::optional<std::string> EditableContextService::textAfterCursor(const AccessiblePtr& element,
                                                                  const std::optional<std::string>& selected) {
    auto source = valueAndSelection(element);
    if (!source) return std::nullopt;
    const icu::UnicodeString& value = source->value;
    const int32_t location = boundary(value, source->range.location);
    // A negative selection length counts as none, so the cut after the cursor starts at the
    // cursor.
    const long length = std::max(0L, source->range.length);
    int32_t end = boundary(value, source->range.location + length);
    if (selected && !selected->empty()) {
        // Some applications report a range that does not cover the selection; find it inside.
        icu::UnicodeString needle = icu::UnicodeString::fromUTF8(*selected);
        // Searches only between the clamped start and end of the reported range; the first
        // occurrence found there moves the end to just past the selection.
        int32_t found = value.indexOf(needle, location, end - location);
        if (found >= 0) end = found + needle.length();
    }
    // A selection reaching the value's end gives an empty text after the cursor.
    if (end >= value.length()) return std::string();
    icu::UnicodeString after(value, end);
    if (!after.isEmpty()) {
        auto found = words(after);
        if (found.size() > static_cast<std::size_t>(maxContextWords_)) {
            // Keep up to the last kept word and the white space right after it: the next word's start.
            after.truncate(found[maxContextWords_].start);
        }
    }
    return utf8(after);
}

std::optional<EditableContext> EditableContextService::extract(const AccessiblePtr& element) {
    if (!element || !isEditable(element)) return std::nullopt;
    EditableContext context;
    // Read first because textAfterCursor uses it to place the end of the selection.
    context.selectedText = selectedText(element);
    context.textBeforeCursor = textBeforeCursor(element);
    context.textAfterCursor = textAfterCursor(element, context.selectedText);
    // Removes the selection when the text after the cursor still begins with it. For example, a
    // zero-length range sitting before a selected "foo" leaves "foo bar" to become " bar".
    if (context.selectedText && !context.selectedText->empty() && context.textAfterCursor &&
        context.textAfterCursor->starts_with(*context.selectedText)) {
        context.textAfterCursor->erase(0, context.selectedText->size());
    }

    auto& metadata = context.additionalMetadata;
    if (auto role = accessibilityService_->attribute<std::string>(element, AccessibleProperty::role))
        metadata["FocusedElementRole"] = *role;
    if (auto label = WebContextService::label(*accessibilityService_, element)) metadata["FocusedElementLabel"] = *label;
    if (auto help = accessibilityService_->attribute<std::string>(element, AccessibleProperty::help))
        metadata["FocusedElementHelp"] = *help;
    if (auto description = accessibilityService_->attribute<std::string>(element, AccessibleProperty::description))
        metadata["FocusedElementDescription"] = *description;
    if (webContextService_) {
        if (auto web = webContextService_->extract(element)) metadata["WebContext"] = *web;
    }

    // Absent only when all three texts are unreadable; metadata alone does not make a context.
    if (!context.selectedText && !context.textBeforeCursor && !context.textAfterCursor) return std::nullopt;
    return context;
}

}  // namespace zd
