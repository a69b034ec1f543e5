/*
 * Writes the completion request as JSON. "mode", "context" and the context's "application_name"
 * are always present, and every other member is written only when set.
 */
#include "foundation/completion_request.h"

namespace zd {

Json CompletionRequest::Context::toJSON() const {
    Json json = Json::object();
    if (textBeforeCursor_) json["text_before_cursor"] = *textBeforeCursor_;
    if (textAfterCursor_) json["text_after_cursor"] = *textAfterCursor_;
    if (languageCode_) json["language_code"] = *languageCode_;
    json["application_name"] = applicationName_;
    return json;
}

Json CompletionRequest::toJSON() const {
    Json json = Json::object();
    // Written as the stored text, without checking it against CompletionMode's raw values.
    json["mode"] = mode_;
    if (inputText_) json["input_text"] = *inputText_;
    if (instructions_) json["instructions"] = *instructions_;
    json["context"] = context_.toJSON();
    if (usageData_) json["usage_data"] = usageData_->toJSON();
    return json;
}

}  // namespace zd
