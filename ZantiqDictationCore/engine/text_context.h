#pragma once

#include <optional>
#include <string>

#include "engine/editable_context.h"

namespace zd {

// What the user is working in: application, window, selection, the text around the cursor, and a
// dictionary of element and web-page details.
struct TextContext {
    std::optional<std::string> appName;
    std::optional<std::string> documentTitle;
    std::optional<std::string> selectedText;
    std::optional<std::string> textBeforeCursor;
    std::optional<std::string> textAfterCursor;
    std::optional<std::string> visibleText;
    ContextMetadata additionalMetadata = ContextMetadata::object();

    bool operator==(const TextContext&) const = default;
};

}  // namespace zd
