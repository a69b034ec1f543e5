#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "foundation/json_coding.h"
#include "runtime/error.h"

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

    // Reads the answer's JSON text. An escape of half a UTF-16 surrogate pair ("\ud800" on its
    // own) reads as U+FFFD, as an undecodable character does anywhere else, instead of failing the
    // whole answer.
    static std::expected<CompletionResponse, Error> decode(std::string_view json);
    // `json` with every unpaired surrogate escape inside its strings replaced by "\ufffd".
    static std::string withUnpairedSurrogatesReplaced(std::string_view json);

private:
    std::string completion_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::CompletionResponse)
