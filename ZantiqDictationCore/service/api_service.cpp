/*
 * Talks to the service named in the configuration and turns its answers into typed results or
 * APIError values. Typed operations encode a body and supply a parser. The generic path,
 * sendRequestErased, checks the network and then, on a worker-pool thread, resolves the endpoint,
 * builds URL and headers, and adds a bearer token where the endpoint asks. It then hands the
 * request to execute, which sends it through the transport while validateResponse maps statuses
 * and transport failures to errors. A first 401 on a bearer request gets one resend with a fresh
 * token. A shared Call carries parser, completion and resend flag through every step.
 */
#include "service/api_service.h"
#include "platform/local_sockets.h"
#include "runtime/text_encoding.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "foundation/logger.h"
#include "foundation/oauth_exchange_request.h"
#include "foundation/usage_data.h"
#include "platform/http_transport.h"
#include "runtime/task_group.h"
#include "service/check_version_response.h"
#include "service/completion_response.h"
#include "service/log_redaction.h"

namespace zd {

// One call of the generic request, carried from the send through a possible resend.
struct APIService::Call {
    // Turns the answer's bytes into the typed result; when it is empty, acceptsRawData decides
    // between handing over the bytes and unexpectedResponseFormat.
    ErasedParser parser;
    bool acceptsRawData = false;
    // Receives the outcome on the caller's thread when there is no network, otherwise on a pool
    // thread or the thread the transport answers on.
    std::function<void(ErasedResult)> completion;
    // Set once the call has had its forced refresh: a 401 to the resend is final.
    std::atomic<bool> resent{false};
};

namespace {

// base + "/" + path as a URL, its query replaced by the parameters (or removed without them).
std::optional<std::string> buildURL(const std::string& text, const std::optional<StringPairs>& queryParameters) {
    // Without parameters the query stays disengaged and replacingQuery removes it. With them,
    // names and values are percent-encoded with nothing kept, so a b=c&d gives a%20b=c%26d.
    std::optional<std::string> query;
    if (queryParameters) {
        query.emplace();
        for (const auto& [name, value] : *queryParameters) {
            // Separator only between pairs, never before the first.
            if (!query->empty()) *query += '&';
            *query += percentEncode(name) + "=" + percentEncode(value);
        }
    }
    auto result = HTTPTransport::replacingQuery(text, query);
    // An empty list leaves an empty query ("?"), as no list leaves none.
    if (result && queryParameters && queryParameters->empty() && result->find('?') == std::string::npos) {
        // The mark goes before any fragment: a URL ending #top gets ?#top.
        const auto hash = result->find('#');
        result->insert(hash == std::string::npos ? result->size() : hash, "?");
    }
    return result;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Every reader failure reaches callers as APIError::decodingFailed wrapping the reader's error.
Error decodingFailed(const Error& readerError) { return Error(APIError::decodingFailed(readerError)); }

template <class T>
APIResult<T> decodeRecord(const Bytes& data) {
    auto decoded = JSONCoding::decode<T>(data);
    if (!decoded) return std::unexpected(decodingFailed(decoded.error()));
    return std::move(*decoded);
}

// Composes text to NFC, so a letter typed as e plus a combining accent sorts as the single
// precomposed letter; if ICU fails, the text is used as given.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

constexpr const char* kAutoDetect = "Auto-Detect Language";

}  // namespace

// Built only into a shared_ptr, since the methods below rely on shared_from_this and
// weak_from_this.
std::shared_ptr<APIService> APIService::make(Dependencies dependencies) {
    return std::shared_ptr<APIService>(new APIService(std::move(dependencies)));
}

APIService::APIService(Dependencies d)
    : config_(std::move(d.config)),
      logger_(std::move(d.logger)),
      networkAvailable_(std::move(d.networkAvailable)),
      tokenProvider_(std::move(d.tokenProvider)),
      session_(std::move(d.transport)) {
    // Each missing dependency throws, so the other methods use these members without checking
    // them.
    if (!config_) throw std::invalid_argument("APIService needs the configuration");
    if (!logger_) throw std::invalid_argument("APIService needs a logger");
    if (!networkAvailable_) throw std::invalid_argument("APIService needs a network check");
    if (!tokenProvider_) throw std::invalid_argument("APIService needs a token provider");
    if (!session_) throw std::invalid_argument("APIService needs a transport");
}

bool APIService::isRetrying() const { return isRetrying_; }

// True only when the base URL exists, is a string and LocalSockets::route accepts it; any missing
// step gives false.
bool APIService::servedOnLocalSocket() const {
    const auto base = config_ ? config_->get("api.base_url") : std::nullopt;
    const auto text = base ? base->asString() : std::nullopt;
    return text && LocalSockets::route(*text).has_value();
}

// One flag for the whole service, not per call: while it is set, every 401 this service receives
// goes to its caller without a resend.
void APIService::setIsRetrying(bool value) {
    isRetrying_ = value;
}

// - The generic request

void APIService::sendRequestErased(const std::string& endpoint, std::optional<StringPairs> queryParameters,
                                   std::optional<Bytes> body, std::optional<StringPairs> headers, ErasedParser parser,
                                   bool acceptsRawData, std::function<void(ErasedResult)> completion) {
    // A service on the user's own local socket needs no network.
    if (!networkAvailable_() && !servedOnLocalSocket()) {
        // Reported on the caller's thread, before anything is posted.
        completion(std::unexpected(Error(APIError::noNetworkConnection())));
        return;
    }
    // Shared by the pool task, the transport callback and a possible resend, so each step reaches
    // the same completion and resend flag.
    auto call = std::make_shared<Call>();
    call->parser = std::move(parser);
    call->acceptsRawData = acceptsRawData;
    call->completion = std::move(completion);
    auto self = shared_from_this();
    // The task holds the service strongly while it runs; endpoint lookup and the token provider
    // run on a pool thread, not the caller's.
    TaskQueue::workerPool()->post([self, endpoint, queryParameters = std::move(queryParameters), body = std::move(body),
                                    headers = std::move(headers), call] {
        auto resolved = self->resolveEndpoint(endpoint);
        // Configuration problems end the call on this pool thread, before anything is sent.
        if (!resolved) return call->completion(std::unexpected(resolved.error()));
        // Base and path are joined with one added slash and no trimming, so their own slashes are
        // kept as they are.
        auto url = buildURL(resolved->baseURL + "/" + resolved->path, queryParameters);
        if (!url) return call->completion(std::unexpected(Error(APIError::invalidURL())));

        HTTPRequest request;
        request.url = *url;
        request.timeoutSeconds = 60;
        // Configured methods are sent upper-cased: post becomes POST.
        request.method = upper(resolved->method);
        // Content-Type is set only for requests that carry a body.
        if (body) {
            request.body = *body;
            request.headers.set("Content-Type", "application/json");
        }
        // Sent only when the configuration's version is a string.
        if (auto version = self->config_->get("version"); version && version->isString()) {
            request.headers.set("X-App-Version", *version->asString());
        }
        if (headers) {
            // Caller headers are set after the defaults and before authentication, whose
            // Authorization header is set last.
            for (const auto& [name, value] : *headers) request.headers.set(name, value);
        }
        if (auto failure = self->applyAuthentication(request, *resolved)) return call->completion(std::unexpected(*failure));
        self->execute(std::move(request), call);
    });
}

// Reads the base URL and the endpoint's entry. Method and url must be strings; auth and auth_type
// are optional, and only values of their expected types count.
std::expected<EndpointConfiguration, Error> APIService::resolveEndpoint(const std::string& endpoint) const {
    auto base = config_->get("api.base_url");
    if (!base || !base->isString()) return std::unexpected(Error(APIError::missingBaseURL()));
    // The name is one segment even when it holds dots.
    auto entry = config_->get("api.endpoints.{" + endpoint + "}");
    if (!entry || !entry->isDictionary()) return std::unexpected(Error(APIError::invalidEndpointConfiguration()));
    const auto& dictionary = *entry->dictionary();
    auto member = [&](const char* key) -> const ConfigValue* {
        auto it = dictionary.find(key);
        return it == dictionary.end() ? nullptr : &it->second;
    };
    const ConfigValue* method = member("method");
    const ConfigValue* path = member("url");
    if (!method || !method->isString() || !path || !path->isString())
        return std::unexpected(Error(APIError::invalidEndpointConfiguration()));
    EndpointConfiguration configuration;
    configuration.baseURL = *base->asString();
    configuration.method = *method->asString();
    configuration.path = *path->asString();
    const ConfigValue* auth = member("auth");
    // Authentication is required only for a literal boolean true; a missing or non-boolean auth
    // leaves it off.
    configuration.requiresAuth = auth && auth->isBool() && *auth->asBool();
    const ConfigValue* authType = member("auth_type");
    if (authType && authType->isString()) configuration.authType = *authType->asString();
    return configuration;
}

// An endpoint without auth or without auth_type is sent as it is, and any type but bearer fails.
// The provider's result has two levels: an error is passed on unchanged, and an empty token
// becomes authenticationFailed.
std::optional<Error> APIService::applyAuthentication(HTTPRequest& request, const EndpointConfiguration& endpoint) {
    if (!endpoint.requiresAuth || !endpoint.authType) return std::nullopt;
    if (*endpoint.authType != "bearer") return Error(APIError::unsupportedAuthType());
    auto token = tokenProvider_(false);
    if (!token) return token.error();
    if (!*token) return Error(APIError::authenticationFailed());
    request.headers.set("Authorization", "Bearer " + **token);
    return std::nullopt;
}

void APIService::logRequest(const HTTPRequest& request) {
    // The redacted texts cost a parse of the whole body: only made when they are written.
    if (!logger_->isLoggingEnabled()) return;
    logger_->log("API Request: " + (request.method.empty() ? std::string("Unknown") : request.method) + " " +
                     (request.url.empty() ? std::string("Unknown URL") : request.url),
                 LogCategory::network, LogLevel::info);
    logger_->log("Headers: " + LogRedaction::headersText(request.headers), LogCategory::network, LogLevel::info);
    // The body is logged only when it is valid UTF-8, and then only in its redacted form.
    if (request.body && isValidUTF8(*request.body)) {
        logger_->log("Body: " + LogRedaction::bodyText(*request.body), LogCategory::network, LogLevel::info);
    }
}

// Sends the request and finishes the call from the transport's answer; a copy of the request is
// kept for a resend, since the original is moved into the transport.
void APIService::execute(HTTPRequest request, std::shared_ptr<Call> call) {
    logRequest(request);
    std::weak_ptr<APIService> weak = weak_from_this();
    HTTPRequest sent = request;
    session_->send(std::move(request), [weak, sent = std::move(sent), call](std::optional<Bytes> data,
                                                                            std::optional<HTTPResponse> response,
                                                                            std::optional<Error> error) {
        // The callback holds the service only weakly: once the service is gone, the answer is
        // dropped and the completion never runs.
        auto self = weak.lock();
        if (!self) return;
        // True means validateResponse already finished the call or started its resend.
        if (self->validateResponse(data, response, error, sent, call)) return;
        if (!data) return;
        if (!self->logger_->isLoggingEnabled()) {
            // Nothing to write: the answer is not read as text at all.
        } else if (isValidUTF8(*data)) {
            self->logger_->log("API Response:\n" + LogRedaction::bodyText(*data), LogCategory::network, LogLevel::info);
        } else {
            // Answers that aren't valid UTF-8 are logged by size only, as an error.
            self->logger_->log("API Response: Unable to convert to string. Raw data size: " + std::to_string(data->size()) +
                                   " bytes",
                               LogCategory::network, LogLevel::error);
        }
        // A parser wins over acceptsRawData; with neither, a 2xx answer with data still ends as
        // unexpectedResponseFormat.
        if (call->parser) {
            call->completion(call->parser(*data));
        } else if (call->acceptsRawData) {
            call->completion(ErasedValue::holding(std::move(*data)));
        } else {
            call->completion(std::unexpected(Error(APIError::unexpectedResponseFormat())));
        }
    });
}

// Checks run in a fixed order: the first-401 resend, 422 validation errors, any other status
// outside 200–299, then the transport's error, then missing data. A received status therefore wins
// over a transport error. Returns false only when there is data, no error and no non-2xx status.
bool APIService::validateResponse(const std::optional<Bytes>& data, const std::optional<HTTPResponse>& response,
                                  const std::optional<Error>& error, const HTTPRequest& request,
                                  const std::shared_ptr<Call>& call) {
    if (response) {
        const int status = response->statusCode;
        logger_->log("API Response: Status Code " + std::to_string(status), LogCategory::network, LogLevel::info);
        // A 401 is resent only when it is the call's first, no refresh is running on this service
        // and the request carried a Bearer header; otherwise it falls through to httpError(401).
        if (status == 401 && !call->resent.load()) {
            const auto authorization = request.headers.get("Authorization");
            if (!isRetrying() && authorization && authorization->rfind("Bearer ", 0) == 0) {
                retryWithRefreshedToken(request, call);
                return true;
            }
        }
        // A 422 whose body doesn't decode as validation errors is logged and then reported as a
        // plain httpError(422).
        if (status == 422 && data) {
            auto decoded = JSONCoding::decode<ValidationErrors>(*data);
            if (decoded) {
                logger_->log("Validation Errors: " + decoded->errorsText(), LogCategory::network, LogLevel::info);
                call->completion(std::unexpected(Error(APIError::validationError(std::move(*decoded)))));
                return true;
            }
            logger_->log("Failed to decode validation errors: " + decoded.error().plainDescription(), LogCategory::network,
                         LogLevel::error);
        }
        if (status < 200 || status > 299) {
            std::optional<std::string> message;
            if (data) {
                // Parsed without exceptions, so a malformed body is not an object and no message
                // is taken; a 503 answer with {"message":"down"} ends as httpError(503, "down").
                const auto json = Json::parse(*data, nullptr, false);
                if (json.is_object() && json.contains("message") && json["message"].is_string()) {
                    message = json["message"].get<std::string>();
                    logger_->log("API Error: " + *message, LogCategory::network, LogLevel::error);
                }
            }
            call->completion(std::unexpected(Error(APIError::httpError(status, message))));
            return true;
        }
    }
    // Reached only without a response or with a 2xx status.
    if (error) {
        logger_->log("API Error: " + error->userMessage(), LogCategory::network, LogLevel::error);
        call->completion(std::unexpected(*error));
        return true;
    }
    if (!data) {
        logger_->log("API Error: No data received", LogCategory::network, LogLevel::error);
        call->completion(std::unexpected(Error(APIError::noData())));
        return true;
    }
    return false;
}

// The flag is set before posting, so 401s that arrive meanwhile are reported rather than resent.
void APIService::retryWithRefreshedToken(HTTPRequest request, std::shared_ptr<Call> call) {
    setIsRetrying(true);
    auto self = shared_from_this();
    TaskQueue::workerPool()->post([self, request = std::move(request), call]() mutable {
        // Each failure clears the flag before the completion runs.
        auto fail = [&](Error error) {
            self->setIsRetrying(false);
            call->completion(std::unexpected(std::move(error)));
        };
        // A forced refresh first (true), then the token is read as in applyAuthentication (false);
        // a refresh that succeeds but leaves no token still ends as authenticationFailed.
        auto refreshed = self->tokenProvider_(true);
        if (!refreshed) return fail(refreshed.error());
        auto token = self->tokenProvider_(false);
        if (!token) return fail(token.error());
        if (!*token) return fail(Error(APIError::authenticationFailed()));
        request.headers.set("Authorization", "Bearer " + **token);
        // One forced refresh per request: a 401 to this resend is the call's answer.
        call->resent = true;
        self->execute(std::move(request), call);
        // Cleared once execute returns, which is after the resend was handed to the transport.
        self->setIsRetrying(false);
    });
}

// - Typed operations

template <class T>
void APIService::sendTyped(const std::string& endpoint, std::optional<std::expected<std::string, Error>> body,
                           bool bodyRequired, std::function<APIResult<T>(const Bytes&)> parser,
                           std::function<void(APIResult<T>)> completion) {
    // The body arrives in three states. None sends no body, and an encoded body is sent. A failed
    // encoding ends the call as encodingFailed when bodyRequired, and is otherwise sent without a
    // body.
    std::optional<Bytes> payload;
    if (body) {
        if (*body) {
            payload = std::move(**body);
        } else if (bodyRequired) {
            completion(std::unexpected(Error(APIError::encodingFailed())));
            return;
        }
    }
    sendRequest<T>(endpoint, std::nullopt, std::move(payload), std::nullopt, std::move(parser), std::move(completion));
}

void APIService::processCompletion(CompletionMode mode, std::optional<std::string> inputText,
                                   std::optional<std::string> instructions, CompletionRequest::Context context,
                                   TranscriptionResult transcriptionResult,
                                   std::function<void(APIResult<std::string>)> completion) {
    // The usage sent with the completion is taken from the transcription's word count, audio
    // duration, transcription duration and asrModel.
    UsageData usage(transcriptionResult.wordsTranscribed(), transcriptionResult.audioDuration(),
                    transcriptionResult.transcriptionDuration(), transcriptionResult.asrModel());
    CompletionRequest request(std::string(mode.rawValue()), std::move(inputText), std::move(instructions),
                              std::move(context), std::move(usage));
    std::weak_ptr<APIService> weak = weak_from_this();
    sendTyped<std::string>(
        "completion_process_with_usage", JSONCoding::encode(request), true,
        [weak](const Bytes& data) -> APIResult<std::string> {
            // This parser reports unexpectedResponseFormat when the service is gone by the time it
            // runs.
            if (!weak.lock()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            auto decoded = CompletionResponse::decode(data);
            if (!decoded) return std::unexpected(decodingFailed(decoded.error()));
            // The result is the completion text from the decoded response.
            return decoded->completion();
        },
        std::move(completion));
}

void APIService::submitFeedback(FeedbackType type, std::string message, std::function<void(APIResult<void>)> completion) {
    Json body = Json::object();
    // The service receives {"type": the raw type, "message": the text}; the answer's body is
    // ignored, so any 2xx answer with data succeeds.
    body["type"] = std::string(type.rawValue());
    body["message"] = std::move(message);
    sendTyped<void>(
        "feedback_store", JSONCoding::encode(body), true, [](const Bytes&) -> APIResult<void> { return {}; },
        std::move(completion));
}

void APIService::fetchModels(std::string languageCode, std::function<void(APIResult<std::vector<Model>>)> completion) {
    std::weak_ptr<APIService> weak = weak_from_this();
    // Sent as {"language_code": …}; the body is optional here, so a failed encoding sends the
    // request without one.
    sendTyped<std::vector<Model>>(
        "model_index", JSONCoding::encode(Json{{"language_code", std::move(languageCode)}}), false,
        [weak](const Bytes& data) -> APIResult<std::vector<Model>> {
            if (!weak.lock()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            auto models = decodeRecord<std::vector<Model>>(data);
            if (!models) return models;
            // Stable, so models with equal order keep the service's order.
            std::stable_sort(models->begin(), models->end(),
                             [](const Model& a, const Model& b) { return a.order() < b.order(); });
            return models;
        },
        std::move(completion));
}

// The whole answer must decode as a string-to-string map; a missing key gives
// unexpectedResponseFormat.
APIResult<std::string> APIService::parseStringResponse(const Bytes& data, const std::string& key) const {
    auto object = decodeRecord<std::map<std::string, std::string>>(data);
    if (!object) return std::unexpected(object.error());
    auto it = object->find(key);
    if (it == object->end()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
    return it->second;
}

void APIService::fetchModelDownloadURL(std::string file, std::function<void(APIResult<std::string>)> completion) {
    std::weak_ptr<APIService> weak = weak_from_this();
    sendTyped<std::string>(
        "model_download_url", JSONCoding::encode(Json{{"file", std::move(file)}}), false,
        [weak](const Bytes& data) -> APIResult<std::string> {
            auto self = weak.lock();
            if (!self) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            return self->parseStringResponse(data, "download_url");
        },
        std::move(completion));
}

// Sends the RAM figure as {"ram": n} and decodes a single Model.
void APIService::fetchModelByRam(std::int64_t ram, std::function<void(APIResult<Model>)> completion) {
    std::weak_ptr<APIService> weak = weak_from_this();
    sendTyped<Model>(
        "model_by_ram", JSONCoding::encode(Json{{"ram", ram}}), false,
        [weak](const Bytes& data) -> APIResult<Model> {
            if (!weak.lock()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            return decodeRecord<Model>(data);
        },
        std::move(completion));
}

bool APIService::languageOrder(const Language& a, const Language& b) {
    // Auto-detect is recognised by its display name, not its code.
    const bool aAuto = a.name() == kAutoDetect;
    const bool bAuto = b.name() == kAutoDetect;
    // A strict weak ordering: two auto-detect entries, or an entry and itself, are not ordered.
    if (aAuto || bAuto) return aAuto && !bAuto;
    // UTF-8 byte order is Unicode scalar order.
    return nfc(a.name()) < nfc(b.name());
}

// Expects one object of code to name; any non-string name fails the whole list, naming its code.
// Stable sorting keeps the object's iteration order among names that compare equal.
APIResult<std::vector<Language>> APIService::parseLanguages(const Bytes& data) {
    Json json = Json::parse(data, nullptr, false);
    if (json.is_discarded()) return std::unexpected(decodingFailed(Error(DecodingError{"malformed JSON"})));
    if (!json.is_object()) return std::unexpected(decodingFailed(Error(DecodingError{"expected an object"})));
    std::vector<Language> languages;
    for (const auto& [code, name] : json.items()) {
        if (!name.is_string()) {
            return std::unexpected(decodingFailed(Error(DecodingError{"member '" + code + "': expected string"})));
        }
        languages.emplace_back(code, name.get<std::string>());
    }
    std::stable_sort(languages.begin(), languages.end(), languageOrder);
    return languages;
}

// Sent with no body; the answer goes through parseLanguages, so the auto-detect entry comes first.
void APIService::fetchLanguages(std::function<void(APIResult<std::vector<Language>>)> completion) {
    std::weak_ptr<APIService> weak = weak_from_this();
    sendTyped<std::vector<Language>>(
        "model_languages", std::nullopt, false,
        [weak](const Bytes& data) -> APIResult<std::vector<Language>> {
            if (!weak.lock()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            return parseLanguages(data);
        },
        std::move(completion));
}

void APIService::checkVersion(std::function<void(APIResult<bool>)> completion) {
    std::weak_ptr<APIService> weak = weak_from_this();
    sendTyped<bool>(
        "update_check_version", std::nullopt, false,
        [weak](const Bytes& data) -> APIResult<bool> {
            if (!weak.lock()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            auto decoded = decodeRecord<CheckVersionResponse>(data);
            if (!decoded) return std::unexpected(decoded.error());
            // The result is the response's supported flag.
            return decoded->supported();
        },
        std::move(completion));
}

void APIService::exchangeOAuthCode(OAuthProvider provider, std::string code, std::string appUUID,
                                   DeviceInformation deviceInformation,
                                   std::function<void(APIResult<AuthToken>)> completion) {
    // The code and device details go in one body; encoding it is required, so a failure ends as
    // encodingFailed.
    OAuthExchangeRequest request(provider, std::move(code),
                                 DeviceAuthRequest(std::move(appUUID), std::move(deviceInformation)));
    std::weak_ptr<APIService> weak = weak_from_this();
    sendTyped<AuthToken>(
        "oauth_callback", JSONCoding::encode(request), true,
        [weak](const Bytes& data) -> APIResult<AuthToken> {
            if (!weak.lock()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            return decodeRecord<AuthToken>(data);
        },
        std::move(completion));
}

void APIService::fetchUser(std::function<void(APIResult<User>)> completion) {
    std::weak_ptr<APIService> weak = weak_from_this();
    sendTyped<User>(
        "user_show", std::nullopt, false,
        [weak](const Bytes& data) -> APIResult<User> {
            if (!weak.lock()) return std::unexpected(Error(APIError::unexpectedResponseFormat()));
            return decodeRecord<User>(data);
        },
        std::move(completion));
}

void APIService::updateUser(User user, std::function<void(APIResult<void>)> completion) {
    Json body = Json::object();
    // Absent names are sent as JSON null, not left out.
    body["first_name"] = user.firstName() ? Json(*user.firstName()) : Json(nullptr);
    body["last_name"] = user.lastName() ? Json(*user.lastName()) : Json(nullptr);
    sendTyped<void>(
        "user_update", JSONCoding::encode(body), true, [](const Bytes&) -> APIResult<void> { return {}; },
        std::move(completion));
}

// No body and no parsed result: any 2xx answer with data counts as success.
void APIService::deleteUser(std::function<void(APIResult<void>)> completion) {
    sendTyped<void>(
        "user_delete", std::nullopt, false, [](const Bytes&) -> APIResult<void> { return {}; }, std::move(completion));
}

}  // namespace zd
