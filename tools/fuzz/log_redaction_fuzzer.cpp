// Bodies and answers as the request log redacts them: any text must come back without a crash,
// and a secret planted in it never reaches the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/log_redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zd::LogRedaction::bodyText(text);
    // The input with a token answer wrapped around it: whatever the input does to the syntax
    // (unbalanced brackets, quotes, deep nesting), the planted token must not be logged.
    for (const std::string& planted :
         {R"({"refresh_token":"PLANTEDSECRET","x":)" + std::string(text) + "}",
          std::string(text) + R"(,"apiToken": "PLANTEDSECRET"})", "[" + std::string(text) + "]\ncode=PLANTEDSECRET"}) {
        if (text.find("PLANTEDSECRET") != std::string_view::npos) break;
        if (zd::LogRedaction::bodyText(planted).find("PLANTEDSECRET") != std::string::npos) std::abort();
    }
    return 0;
}
