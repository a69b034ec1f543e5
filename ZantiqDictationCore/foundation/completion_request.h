/*
 * Declares the body of the completion call and its nested context. Both are immutable values built
 * whole by their constructors and read through const accessors, and the .cpp's toJSON methods
 * produce their wire form.
 */
#pragma once

#include <optional>
#include <string>

#include "foundation/json_coding.h"
#include "foundation/usage_data.h"

namespace zd {

// Body of the completion call. Written only; absent optional members are left out, never null.
class CompletionRequest {
public:
    // The surroundings of the insertion point in the front application.
    class Context {
    public:
        // Each text is moved in. The three optional texts are written as "text_before_cursor",
        // "text_after_cursor" and "language_code" only when set.
        Context(std::optional<std::string> textBeforeCursor, std::optional<std::string> textAfterCursor,
                std::optional<std::string> languageCode, std::string applicationName)
            : textBeforeCursor_(std::move(textBeforeCursor)),
              textAfterCursor_(std::move(textAfterCursor)),
              languageCode_(std::move(languageCode)),
              applicationName_(std::move(applicationName)) {}

        const std::optional<std::string>& textBeforeCursor() const { return textBeforeCursor_; }
        const std::optional<std::string>& textAfterCursor() const { return textAfterCursor_; }
        const std::optional<std::string>& languageCode() const { return languageCode_; }
        // Always written, even when empty.
        const std::string& applicationName() const { return applicationName_; }

        Json toJSON() const;

    private:
        std::optional<std::string> textBeforeCursor_;
        std::optional<std::string> textAfterCursor_;
        std::optional<std::string> languageCode_;
        std::string applicationName_;
    };

    // `mode` is the raw text of a CompletionMode.
    CompletionRequest(std::string mode, std::optional<std::string> inputText, std::optional<std::string> instructions,
                      Context context, std::optional<UsageData> usageData)
        : mode_(std::move(mode)),
          inputText_(std::move(inputText)),
          instructions_(std::move(instructions)),
          context_(std::move(context)),
          usageData_(std::move(usageData)) {}

    // Returned exactly as given to the constructor; nothing here checks that it names a known
    // mode.
    const std::string& mode() const { return mode_; }
    const std::optional<std::string>& inputText() const { return inputText_; }
    const std::optional<std::string>& instructions() const { return instructions_; }
    const Context& context() const { return context_; }
    // When set, it nests under "usage_data" through UsageData's own toJSON.
    const std::optional<UsageData>& usageData() const { return usageData_; }

    Json toJSON() const;

private:
    std::string mode_;
    std::optional<std::string> inputText_;
    std::optional<std::string> instructions_;
    // Held by value, so every request carries a context, always nested under "context".
    Context context_;
    std::optional<UsageData> usageData_;
};

}  // namespace zd

ZD_JSON_WRITER(zd::CompletionRequest)
ZD_JSON_WRITER(zd::CompletionRequest::Context)
