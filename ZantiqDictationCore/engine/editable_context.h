#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zd {

// A dictionary of context details: text keys, values of any kind (texts, nested dictionaries).
using ContextMetadata = nlohmann::ordered_json;

// The text around the cursor of an editable element, with a dictionary describing the element.
struct EditableContext {
    std::optional<std::string> selectedText;
    std::optional<std::string> textBeforeCursor;
    std::optional<std::string> textAfterCursor;
    ContextMetadata additionalMetadata = ContextMetadata::object();

    bool operator==(const EditableContext&) const = default;
};

}  // namespace zd
