#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/auth_token.h"
#include "foundation/completion_mode.h"
#include "foundation/completion_request.h"
#include "foundation/device_information.h"
#include "foundation/feedback_type.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/oauth_provider.h"
#include "foundation/transcription_result.h"
#include "foundation/user.h"
#include "runtime/error.h"
#include "service/api_error.h"

namespace zd {

template <class T>
using APIResult = std::expected<T, Error>;

// Raw bytes of a request or an answer.
using Bytes = std::string;
// Query parameters or header fields, in the caller's order.
using StringPairs = std::vector<std::pair<std::string, std::string>>;

// The service's API client: one generic request and a typed operation per endpoint. Every
// operation reports once through its completion (except while a refresh-and-resend is under way
// for it, or when the client is gone as the answer arrives).
class APIServiceProtocol {
public:
    // An answer's value of any type. Neither std::any itself nor an aggregate of one: either is
    // constructible from every type, the ErasedResult holding it among them, so the expected's
    // converting constructors would depend on themselves, which clang rejects. The declared
    // constructor leaves only copies and moves.
    struct ErasedValue {
        ErasedValue() = default;
        static ErasedValue holding(std::any value) {
            ErasedValue erased;
            erased.value = std::move(value);
            return erased;
        }
        std::any value;
    };
    using ErasedResult = std::expected<ErasedValue, Error>;
    using ErasedParser = std::function<ErasedResult(const Bytes& data)>;

    virtual ~APIServiceProtocol() = default;

    // The generic request over a type-erased response. `acceptsRawData`: without a parser the
    // answer's bytes are the value (else an answer fails with unexpectedResponseFormat).
    virtual void sendRequestErased(const std::string& endpoint, std::optional<StringPairs> queryParameters,
                                   std::optional<Bytes> body, std::optional<StringPairs> headers, ErasedParser parser,
                                   bool acceptsRawData, std::function<void(ErasedResult)> completion) = 0;

    // The generic request: `T` is the response type; `Bytes` without a parser gives the raw answer;
    // `void` is a success without a value.
    template <class T>
    void sendRequest(const std::string& endpoint, std::optional<StringPairs> queryParameters,
                     std::optional<Bytes> body, std::optional<StringPairs> headers,
                     std::function<APIResult<T>(const Bytes&)> responseParser,
                     std::function<void(APIResult<T>)> completion);

    virtual void processCompletion(CompletionMode mode, std::optional<std::string> inputText,
                                   std::optional<std::string> instructions, CompletionRequest::Context context,
                                   TranscriptionResult transcriptionResult,
                                   std::function<void(APIResult<std::string>)> completion) = 0;
    virtual void submitFeedback(FeedbackType type, std::string message,
                                std::function<void(APIResult<void>)> completion) = 0;
    virtual void fetchModels(std::string languageCode, std::function<void(APIResult<std::vector<Model>>)> completion) = 0;
    virtual void fetchModelDownloadURL(std::string file, std::function<void(APIResult<std::string>)> completion) = 0;
    virtual void fetchModelByRam(std::int64_t ram, std::function<void(APIResult<Model>)> completion) = 0;
    virtual void fetchLanguages(std::function<void(APIResult<std::vector<Language>>)> completion) = 0;
    virtual void checkVersion(std::function<void(APIResult<bool>)> completion) = 0;
    virtual void exchangeOAuthCode(OAuthProvider provider, std::string code, std::string appUUID,
                                   DeviceInformation deviceInformation,
                                   std::function<void(APIResult<AuthToken>)> completion) = 0;
    virtual void fetchUser(std::function<void(APIResult<User>)> completion) = 0;
    virtual void updateUser(User user, std::function<void(APIResult<void>)> completion) = 0;
    virtual void deleteUser(std::function<void(APIResult<void>)> completion) = 0;
};

template <class T>
void APIServiceProtocol::sendRequest(const std::string& endpoint, std::optional<StringPairs> queryParameters,
                                     std::optional<Bytes> body, std::optional<StringPairs> headers,
                                     std::function<APIResult<T>(const Bytes&)> responseParser,
                                     std::function<void(APIResult<T>)> completion) {
    ErasedParser erased;
    if (responseParser) {
        erased = [parser = std::move(responseParser)](const Bytes& data) -> ErasedResult {
            auto result = parser(data);
            if (!result) return std::unexpected(result.error());
            if constexpr (std::is_void_v<T>) {
                return ErasedValue{};
            } else {
                return ErasedValue::holding(std::move(*result));
            }
        };
    }
    constexpr bool raw = std::is_same_v<T, Bytes>;
    sendRequestErased(endpoint, std::move(queryParameters), std::move(body), std::move(headers), std::move(erased), raw,
                      [completion = std::move(completion)](ErasedResult result) {
                          if (!result) return completion(std::unexpected(result.error()));
                          if constexpr (std::is_void_v<T>) {
                              completion(APIResult<void>());
                          } else {
                              completion(std::any_cast<T>(std::move(result->value)));
                          }
                      });
}

}  // namespace zd
