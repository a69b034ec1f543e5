// Answers of the service as the request pipeline's parsers decode them: any bytes must end in a
// record or a decoding error, never a crash or an exception that escapes the decoder.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/auth_token.h"
#include "foundation/json_coding.h"
#include "foundation/model.h"
#include "foundation/user.h"
#include "service/check_version_response.h"
#include "service/completion_response.h"
#include "service/validation_errors.h"

namespace {

template <class T>
void decode(std::string_view text) {
    auto decoded = zd::JSONCoding::decode<T>(text);
    if (!decoded) (void)decoded.error().plainDescription();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decode<zd::CompletionResponse>(text);
    decode<std::vector<zd::Model>>(text);
    decode<zd::Model>(text);
    decode<std::map<std::string, std::string>>(text);
    decode<zd::CheckVersionResponse>(text);
    decode<zd::AuthToken>(text);
    decode<zd::User>(text);
    // A decoded 422 answer is written to the log.
    if (auto errors = zd::JSONCoding::decode<zd::ValidationErrors>(text)) (void)errors->errorsText();
    return 0;
}
