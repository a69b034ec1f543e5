/*
 * Converts validation errors to and from JSON and compares them. fromJSON needs an "errors" object
 * whose every value is an array of strings, and reports a type mismatch naming the field
 * otherwise. It keeps the fields in the order items() gives them. toJSON and errorsText write the
 * same object back out.
 */
#include "service/validation_errors.h"

#include <algorithm>
#include <map>

namespace zd {

std::string ValidationErrors::errorsText() const {
    Json json = Json::object();
    // Writing into an object keeps only the last message list of a field name that occurs twice in
    // errors_.
    for (const auto& [field, messages] : errors_) json[field] = messages;
    return json.dump();
}

ValidationErrors ValidationErrors::fromJSON(const Json& json) {
    const Json& errors = JSONCoding::require(json, "errors");
    if (!errors.is_object()) JSONCoding::typeMismatch(errors, "errors", "object");
    Errors list;
    for (const auto& [field, messages] : errors.items()) {
        if (!messages.is_array()) JSONCoding::typeMismatch(messages, field, "array");
        std::vector<std::string> texts;
        for (const auto& message : messages) {
            if (!message.is_string()) JSONCoding::typeMismatch(message, field, "string");
            texts.push_back(message.get<std::string>());
        }
        list.emplace_back(field, std::move(texts));
    }
    return ValidationErrors(std::move(list), JSONCoding::optionalString(json, "message"));
}

Json ValidationErrors::toJSON() const {
    Json json = Json::object();
    Json errors = Json::object();
    for (const auto& [field, messages] : errors_) errors[field] = messages;
    json["errors"] = std::move(errors);
    if (message_) json["message"] = *message_;
    return json;
}

bool operator==(const ValidationErrors& a, const ValidationErrors& b) {
    // Sorted maps make field order irrelevant, but within a field the messages must match in
    // order. For a repeated field name, the range constructor keeps its first entry.
    std::map<std::string, std::vector<std::string>> left(a.errors_.begin(), a.errors_.end());
    std::map<std::string, std::vector<std::string>> right(b.errors_.begin(), b.errors_.end());
    return left == right && a.message_ == b.message_;
}

}  // namespace zd
