#pragma once

#include <string>

#include "foundation/json_coding.h"

namespace zd {

// The answer of "completion_process_with_usage".
class CompletionResponse {
public:
    explicit CompletionResponse(std::string completion) : completion_(std::move(completion)) {}
    const std::string& completion() const { return completion_; }

    static CompletionResponse fromJSON(const Json& json) {
        return CompletionResponse(JSONCoding::requireString(json, "completion"));
    }
    Json toJSON() const { return Json{{"completion", completion_}}; }

private:
    std::string completion_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::CompletionResponse)
