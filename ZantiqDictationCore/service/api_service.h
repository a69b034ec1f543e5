#pragma once

#include <atomic>
#include <memory>

#include "foundation/config_manager.h"
#include "foundation/logger_protocol.h"
#include "platform/http_transport.h"
#include "runtime/task_queue.h"
#include "service/api_service_protocol.h"
#include "service/endpoint_configuration.h"

namespace zd {

class NetworkMonitor;

// The service's only HTTP client: looks each named endpoint up in the configuration, builds and
// authenticates the request, sends it, classifies the answer and parses it. A 401 to a bearer
// request starts one forced token refresh and one resend of that request.
class APIService : public APIServiceProtocol, public std::enable_shared_from_this<APIService> {
public:
    // Yields the API token (none when there is none); `force` refreshes it first whatever its state.
    using TokenProvider = std::function<std::expected<std::optional<std::string>, Error>(bool force)>;

    struct Dependencies {
        // All required: make() refuses, naming what is missing.
        std::shared_ptr<ConfigManager> config;
        std::shared_ptr<LoggerProtocol> logger;
        std::function<bool()> networkAvailable;  // e.g. networkAvailability(config, monitor)
        TokenProvider tokenProvider;
        std::shared_ptr<HTTPTransport> transport;
    };

    static std::shared_ptr<APIService> make(Dependencies dependencies);
    // Whether a request may go out: at once for a service on this machine or its link, else the
    // monitor's first answer about the machine's network, up to 5 s (no monitor: at once).
    static std::function<bool()> networkAvailability(std::shared_ptr<ConfigManager> config,
                                                     std::shared_ptr<NetworkMonitor> monitor);

    bool isRetrying() const;
    void setIsRetrying(bool value);
    // Whether the configured service answers on the user's own local socket, which needs no network.
    bool servedOnLocalSocket() const;

    void sendRequestErased(const std::string& endpoint, std::optional<StringPairs> queryParameters,
                           std::optional<Bytes> body, std::optional<StringPairs> headers, ErasedParser parser,
                           bool acceptsRawData, std::function<void(ErasedResult)> completion) override;

    void processCompletion(CompletionMode mode, std::optional<std::string> inputText,
                           std::optional<std::string> instructions, CompletionRequest::Context context,
                           TranscriptionResult transcriptionResult,
                           std::function<void(APIResult<std::string>)> completion) override;
    void submitFeedback(FeedbackType type, std::string message, std::function<void(APIResult<void>)> completion) override;
    void fetchModels(std::string languageCode, std::function<void(APIResult<std::vector<Model>>)> completion) override;
    void fetchModelDownloadURL(std::string file, std::function<void(APIResult<std::string>)> completion) override;
    void fetchModelByRam(std::int64_t ram, std::function<void(APIResult<Model>)> completion) override;
    void fetchLanguages(std::function<void(APIResult<std::vector<Language>>)> completion) override;
    void checkVersion(std::function<void(APIResult<bool>)> completion) override;
    void exchangeOAuthCode(OAuthProvider provider, std::string code, std::string appUUID,
                           DeviceInformation deviceInformation,
                           std::function<void(APIResult<AuthToken>)> completion) override;
    void fetchUser(std::function<void(APIResult<User>)> completion) override;
    void updateUser(User user, std::function<void(APIResult<void>)> completion) override;
    void deleteUser(std::function<void(APIResult<void>)> completion) override;

    // The language list's order: "Auto-Detect Language" first, then by name (canonically
    // equivalent names are equal; otherwise Unicode scalar order, case-sensitive).
    static bool languageOrder(const Language& a, const Language& b);
    // Reads "model_languages" answers: code -> display name, sorted by languageOrder.
    static APIResult<std::vector<Language>> parseLanguages(const Bytes& data);
    // Reads an object whose members all hold text and yields the member `key`.
    APIResult<std::string> parseStringResponse(const Bytes& data, const std::string& key) const;

    ~APIService() override = default;

private:
    struct Call;

    explicit APIService(Dependencies dependencies);

    std::expected<EndpointConfiguration, Error> resolveEndpoint(const std::string& endpoint) const;
    std::optional<Error> applyAuthentication(HTTPRequest& request, const EndpointConfiguration& endpoint);
    void execute(HTTPRequest request, std::shared_ptr<Call> call);
    void logRequest(const HTTPRequest& request);
    bool validateResponse(const std::optional<Bytes>& data, const std::optional<HTTPResponse>& response,
                          const std::optional<Error>& error, const HTTPRequest& request,
                          const std::shared_ptr<Call>& call);
    void retryWithRefreshedToken(HTTPRequest request, std::shared_ptr<Call> call);

    // Sends a typed operation's body: the early failures are delivered on the calling thread.
    template <class T>
    void sendTyped(const std::string& endpoint, std::optional<std::expected<std::string, Error>> body,
                   bool bodyRequired, std::function<APIResult<T>(const Bytes&)> parser,
                   std::function<void(APIResult<T>)> completion);

    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<LoggerProtocol> logger_;
    std::function<bool()> networkAvailable_;
    TokenProvider tokenProvider_;
    std::shared_ptr<HTTPTransport> session_;
    std::atomic<bool> isRetrying_{false};
};

}  // namespace zd
