#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json_coding.h"

namespace zd {

// The body of an answer 422: the messages of each refused field, and an overall message.
class ValidationErrors {
public:
    // Field name -> its messages, in the order the service wrote them.
    using Errors = std::vector<std::pair<std::string, std::vector<std::string>>>;

    ValidationErrors(Errors errors, std::optional<std::string> message)
        : errors_(std::move(errors)), message_(std::move(message)) {}

    const Errors& errors() const { return errors_; }
    const std::optional<std::string>& message() const { return message_; }

    // The errors dictionary written out for log lines: {"field": ["message", ...], ...}.
    std::string errorsText() const;

    static ValidationErrors fromJSON(const Json& json);
    Json toJSON() const;

    // Dictionaries compare by their entries, whatever their order.
    friend bool operator==(const ValidationErrors& a, const ValidationErrors& b);

private:
    Errors errors_;
    std::optional<std::string> message_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::ValidationErrors)
