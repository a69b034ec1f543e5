/*
 * Maps each completion mode to its raw wire text and back; fromJSON rejects values that are not
 * strings and texts it does not know.
 */
#include "foundation/completion_mode.h"

namespace zd {

// Matching is exact and case-sensitive, e.g. "Improve" gives none.
std::optional<CompletionMode> CompletionMode::fromRawValue(std::string_view raw) {
    if (raw == "improve") return improve;
    if (raw == "process_command") return processCommand;
    if (raw == "process_selected_text") return processSelectedText;
    return std::nullopt;
}

std::string_view CompletionMode::rawValue() const {
    switch (value_) {
        case improve: return "improve";
        case processCommand: return "process_command";
        case processSelectedText: return "process_selected_text";
    }
    // Reached only for a value outside the enum, which is then written as "improve".
    return "improve";
}

CompletionMode CompletionMode::fromJSON(const Json& json) {
    if (!json.is_string()) JSONCoding::typeMismatch(json, "mode", "string");
    auto mode = fromRawValue(json.get<std::string>());
    // An unknown text throws a JSON type error naming it, so decoding fails instead of picking a
    // default mode.
    if (!mode) throw Json::type_error::create(302, "unknown completion mode '" + json.get<std::string>() + "'", &json);
    return *mode;
}

}  // namespace zd
