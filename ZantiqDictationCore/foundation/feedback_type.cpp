/*
 * Converts FeedbackType to and from its raw text; any text other than "issue" or "suggestion"
 * yields no value.
 */
#include "foundation/feedback_type.h"

namespace zd {

std::optional<FeedbackType> FeedbackType::fromRawValue(std::string_view raw) {
    if (raw == "issue") return issue;
    if (raw == "suggestion") return suggestion;
    return std::nullopt;
}

std::string_view FeedbackType::rawValue() const { return value_ == issue ? "issue" : "suggestion"; }

}  // namespace zd
