/*
 * Tests for APIService, driven through a ScriptedServer that answers by method and path and
 * records every request it receives. Each test builds a service with makeService, which also
 * writes the endpoint table, base URL and app version into a fresh configuration. FakeTokens
 * supplies and counts the bearer tokens, and TestLogger captures the log lines. Requests go out
 * through sendRaw or a typed call such as fetchUser, and an Await blocks until the callback
 * delivers. The tests then check what the server got, what was logged and how many forced
 * refreshes ran.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/http_transport.h"
#include "service/api_service.h"
#include "service/service_fixture.h"
#include "support/fake_logger.h"

namespace zd::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A token source that hands out "token-N", N counting forced refreshes.
struct FakeTokens {
    // Counts calls made with force set. The token number is this count, so before any refresh the
    // provider hands out "token-0" and after one refresh "token-1".
    std::atomic<int> forced{0};
    std::atomic<int> plain{0};
    // When set, each forced call still counts but returns this error instead of a token.
    std::optional<Error> failForced;
    // Once at least one forced call has happened, plain calls return an empty optional (no token),
    // not an error.
    bool noTokenAfterRefresh = false;

    // The returned function captures this, so it reads and changes these counters through the
    // FakeTokens it was made from.
    APIService::TokenProvider provider() {
        return [this](bool force) -> std::expected<std::optional<std::string>, Error> {
            if (force) {
                ++forced;
                if (failForced) return std::unexpected(*failForced);
                // The count is read after the increment, so the first forced call already yields
                // "token-1".
                return std::optional<std::string>("token-" + std::to_string(forced.load()));
            }
            ++plain;
            if (noTokenAfterRefresh && forced > 0) return std::optional<std::string>();
            return std::optional<std::string>("token-" + std::to_string(forced.load()));
        };
    }
};

class APIServiceTest : public ::testing::Test {
protected:
    // Replaces the config member on every call. A later config->set in a test therefore edits the
    // configuration of the service made last. The network check always answers the value of online
    // captured here.
    std::shared_ptr<APIService> makeService(std::vector<EndpointSpec> endpoints, bool online = true,
                                            std::optional<std::string> version = "1.2.3") {
        config = makeConfig(server.baseURL(), endpoints, version);
        return APIService::make({config, log.logger, [online] { return online; }, tokens.provider(), HTTPTransport::makeDefault("test.api")});
    }
    // Waits on the Await until the service calls back, so each call returns the finished result of
    // one request.
    APIResult<Bytes> sendRaw(const std::shared_ptr<APIService>& service, const std::string& endpoint,
                             std::optional<StringPairs> query = std::nullopt, std::optional<Bytes> body = std::nullopt,
                             std::optional<StringPairs> headers = std::nullopt) {
        Await<APIResult<Bytes>> done;
        service->sendRequest<Bytes>(endpoint, std::move(query), std::move(body), std::move(headers), nullptr,
                                    done.callback());
        return done.get();
    }

    ScriptedServer server;
    TestLogger log;
    FakeTokens tokens;
    std::shared_ptr<ConfigManager> config;
};

// The root hands the client everything it uses; made without one, it refuses by name rather than
// reaching for a stand-in of its own.
TEST(APIServiceMade, WithoutWhatItUsesRefusesNamingIt) {
    // Builds a complete set of dependencies and lets drop clear one member before make. A row
    // passes only if make throws invalid_argument with exactly its message.
    const auto client = [](const std::function<void(APIService::Dependencies&)>& drop) {
        APIService::Dependencies dependencies{
            std::make_shared<ConfigManager>(), std::make_shared<test::FakeLogger>(), [] { return true; },
            [](bool) -> std::expected<std::optional<std::string>, Error> { return std::nullopt; },
            HTTPTransport::makeDefault("test.api")};
        drop(dependencies);
        APIService::make(std::move(dependencies));
    };
    const std::pair<std::function<void(APIService::Dependencies&)>, std::string> rows[] = {
        {[](auto& d) { d.config = nullptr; }, "APIService needs the configuration"},
        {[](auto& d) { d.logger = nullptr; }, "APIService needs a logger"},
        {[](auto& d) { d.networkAvailable = nullptr; }, "APIService needs a network check"},
        {[](auto& d) { d.tokenProvider = nullptr; }, "APIService needs a token provider"},
        {[](auto& d) { d.transport = nullptr; }, "APIService needs a transport"},
    };
    for (const auto& [drop, message] : rows) {
        SCOPED_TRACE(message);
        try {
            client(drop);
            // Reached only when make returned without throwing for a missing member.
            ADD_FAILURE() << "made";
        } catch (const std::invalid_argument& refused) {
            EXPECT_EQ(std::string(refused.what()), message);
        }
    }
    // With nothing dropped make succeeds, so each row above fails only because of the member it
    // cleared.
    EXPECT_NO_THROW(client([](auto&) {}));
}

TEST_F(APIServiceTest, OfflineAnswersAtOnceWithoutLogging) {
    // Endpoint rows read as name, method, path, whether auth applies, and the auth type.
    auto service = makeService({{"user_show", "GET", "user", true, "bearer"}}, /*online=*/false);
    Await<APIResult<User>> done;
    service->fetchUser(done.callback());
    // Already delivered inside fetchUser. The offline answer never waits on a thread or the
    // server.
    ASSERT_TRUE(done.ready());  // before the call returned
    EXPECT_EQ(*apiError(done.get()), APIError::noNetworkConnection());
    EXPECT_TRUE(log.capture.messages().empty());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(APIServiceTest, BuildsTheRequestFromTheConfiguration) {
    server.on("POST /v1/items", ScriptedServer::reply(200, "{}"));
    // A lower-case method and a query baked into the path, for two endpoints that share one server
    // route.
    auto service = makeService({{"lower", "post", "v1/items?stale=1", true, "bearer"},
                                {"open", "post", "v1/items?stale=1", true, std::nullopt}});

    // Method upper-cased, the configured query replaced, the caller's headers replacing ours,
    // the caller's Authorization replaced by the token.
    ASSERT_TRUE(sendRaw(service, "lower", StringPairs{{"q", "a b&c"}, {"n", "1"}}, Bytes(R"({"x":1})"),
                        StringPairs{{"content-type", "text/plain"}, {"Authorization", "Basic abc"}, {"X-Extra", "1"}}));
    // Without parameters the configured query disappears; "auth" without "auth_type" sends no token.
    ASSERT_TRUE(sendRaw(service, "open"));

    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "POST");
    // The caller's pairs are encoded in order ("a b&c" becomes a%20b%26c), and the configured
    // stale=1 is gone.
    EXPECT_EQ(received[0].query, "q=a%20b%26c&n=1");
    EXPECT_EQ(received[0].header("Content-Type"), "text/plain");
    // One header only: the caller's lower-case content-type replaced the service's own instead of
    // adding a second.
    EXPECT_EQ(received[0].headers.count("Content-Type"), 1u);
    // token-0 because no forced refresh has run yet.
    EXPECT_EQ(received[0].header("Authorization"), "Bearer token-0");
    EXPECT_EQ(received[0].header("X-App-Version"), "1.2.3");
    EXPECT_EQ(received[0].header("X-Extra"), "1");
    EXPECT_EQ(received[0].body, R"({"x":1})");
    EXPECT_EQ(received[1].query, "");
    EXPECT_FALSE(received[1].hasHeader("Authorization"));
    EXPECT_FALSE(received[1].hasHeader("Content-Type"));
}

TEST_F(APIServiceTest, ConfigurationFailuresAreReportedWithoutSending) {
    struct Case {
        const char* name;
        std::vector<EndpointSpec> endpoints;
        bool removeBase;
        APIError expected;
    };
    const std::vector<Case> cases = {
        {"no base url", {{"e", "GET", "x", false, std::nullopt}}, true, APIError::missingBaseURL()},
        {"unknown endpoint", {}, false, APIError::invalidEndpointConfiguration()},
        {"no method", {{"e", "", "x", false, std::nullopt}}, false, APIError::invalidEndpointConfiguration()},
        {"capital Bearer", {{"e", "GET", "x", true, "Bearer"}}, false, APIError::unsupportedAuthType()},
        {"bad url", {{"e", "GET", "x y\n", false, std::nullopt}}, false, APIError::invalidURL()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row runs in a lambda so that a failed ASSERT ends only that row, not the loop.
        [&] {
            auto service = makeService(c.endpoints);
            // The "no method" row replaces the endpoint's configuration with a dictionary that
            // holds only a url, so the method is absent rather than empty.
            if (std::string(c.name) == "no method") {
                config->set("api.endpoints.{e}", ConfigValue(ConfigValue::Dictionary{{"url", ConfigValue("x")}}));
            }
            // A number where a string is expected, which the service must treat as no base URL.
            if (c.removeBase) config->set("api.base_url", ConfigValue(42));
            auto result = sendRaw(service, "e");
            ASSERT_FALSE(result);
            EXPECT_EQ(*apiError(result), c.expected);
        }();
    }
    // No row reached the server: every configuration fault is caught before sending.
    EXPECT_TRUE(server.received().empty());
}

TEST_F(APIServiceTest, ClassifiesAnswers) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string type;
        std::optional<APIError> expected;  // none: success with the body
        // In these rows an "API Error: " line is expected when the error carries the server's
        // message. None is expected for an HTML or empty body, for a validation error, or for
        // success.
        bool logsAPIError;
    };
    const std::vector<Case> cases = {
        {"server message", 500, R"({"message":"boom"})", "application/json", APIError::httpError(500, "boom"), true},
        {"html page", 502, "<html>bad gateway</html>", "text/html", APIError::httpError(502, std::nullopt), false},
        {"empty error", 500, "", "", APIError::httpError(500, std::nullopt), false},
        {"422 with errors", 422, R"({"errors":{"email":["taken"]},"message":"Invalid"})", "application/json",
         APIError::validationError(ValidationErrors({{"email", {"taken"}}}, "Invalid")), false},
        {"422 without errors", 422, R"({"message":"Invalid"})", "application/json", APIError::httpError(422, "Invalid"),
         true},
        {"401 without bearer", 401, R"({"message":"no"})", "application/json", APIError::httpError(401, "no"), true},
        {"204 empty", 204, "", "", std::nullopt, false},
        {"200 body", 200, R"({"a":1})", "application/json", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            log.capture.clear();
            server.on("GET /thing", ScriptedServer::reply(c.status, c.body, c.type));
            auto service = makeService({{"thing", "GET", "thing", false, std::nullopt}});
            auto result = sendRaw(service, "thing");
            if (c.expected) {
                ASSERT_FALSE(result);
                EXPECT_EQ(*apiError(result), *c.expected);
            } else {
                ASSERT_TRUE(result) << result.error().plainDescription();
                // For the 204 row both sides are empty, so an empty answer must arrive as zero
                // bytes, not as an error.
                EXPECT_EQ(*result, c.body);  // an empty 2xx body reaches the caller as zero bytes
            }
            EXPECT_EQ(log.capture.containsFragment("API Error: "), c.logsAPIError);
            EXPECT_TRUE(log.capture.contains("API Response: Status Code " + std::to_string(c.status)));
        }();
    }
    // No row's endpoint uses auth, so even the 401 row must not force a token refresh.
    EXPECT_EQ(tokens.forced, 0);
}

TEST_F(APIServiceTest, TransportErrorsReachTheCallerUnchanged) {
    auto service = makeService({{"gone", "GET", "x", false, std::nullopt}});
    config->set("api.base_url", "http://127.0.0.1:1");  // nothing listens there
    auto result = sendRaw(service, "gone");
    ASSERT_FALSE(result);
    // The transport's NetworkError reaches the caller as it is, not converted into an APIError.
    const auto* error = result.error().as<NetworkError>();
    ASSERT_NE(error, nullptr) << result.error().plainDescription();
    EXPECT_EQ(error->kind(), NetworkError::Kind::cannotConnect);
    EXPECT_TRUE(log.capture.containsFragment("API Error: "));
}

TEST_F(APIServiceTest, A401ToABearerRequestRefreshesOnceAndResends) {
    // Replies are used in order: the first send gets 401, the resend gets 200.
    server.on("GET /me", {ScriptedServer::reply(401, R"({"message":"expired"})"),
                          ScriptedServer::reply(200, R"({"email":"a@b.c"})")});
    auto service = makeService({{"user_show", "GET", "me", true, "bearer"}});
    Await<APIResult<User>> done;
    service->fetchUser(done.callback());
    auto result = done.get();
    ASSERT_TRUE(result) << result.error().plainDescription();
    EXPECT_EQ(result->email(), "a@b.c");
    EXPECT_EQ(tokens.forced, 1);
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("Authorization"), "Bearer token-0");
    EXPECT_EQ(received[1].header("Authorization"), "Bearer token-1");
    // Two sends, so two request lines, each showing the full URL.
    EXPECT_EQ(log.capture.count("API Request: GET " + server.baseURL() + "/me"), 2u);
    EXPECT_FALSE(service->isRetrying());
    ASSERT_TRUE(done.released());
    // The caller's callback ran once, not once per send.
    EXPECT_EQ(done.calls(), 1);
}

TEST_F(APIServiceTest, A401ToTheResendEndsTheCall) {
    server.on("GET /me", ScriptedServer::reply(401, R"({"message":"still no"})"));
    auto service = makeService({{"user_show", "GET", "me", true, "bearer"}});
    Await<APIResult<User>> done;
    service->fetchUser(done.callback());
    auto result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(*apiError(result), APIError::httpError(401, "still no"));
    // The second 401 forces no further refresh: one refresh and two sends in all.
    EXPECT_EQ(tokens.forced, 1);
    EXPECT_EQ(server.count("/me"), 2u);
}

TEST_F(APIServiceTest, AFailedRefreshEndsTheCallWithoutResend) {
    server.on("GET /me", ScriptedServer::reply(401, "{}"));
    {
        // The first 401 forces a refresh that fails, and the caller receives that same error
        // rather than an APIError.
        tokens.failForced = Error(SystemError{std::make_error_code(std::errc::permission_denied), "refresh refused"});
        auto service = makeService({{"user_show", "GET", "me", true, "bearer"}});
        Await<APIResult<User>> done;
        service->fetchUser(done.callback());
        auto result = done.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *tokens.failForced);
        EXPECT_FALSE(service->isRetrying());
        EXPECT_EQ(server.count("/me"), 1u);
    }
    {
        tokens.failForced.reset();
        // tokens is shared by both blocks, so its counters are reset before the second scenario.
        tokens.forced = 0;
        // The refresh succeeds but the next plain call yields no token, which must end the call as
        // authenticationFailed.
        tokens.noTokenAfterRefresh = true;
        auto service = makeService({{"user_show", "GET", "me", true, "bearer"}});
        Await<APIResult<User>> done;
        service->fetchUser(done.callback());
        auto result = done.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(*apiError(result), APIError::authenticationFailed());
        EXPECT_EQ(server.count("/me"), 2u);  // one more first send, no resend
    }
}

TEST_F(APIServiceTest, A401WhileAnotherRefreshRunsIsNotRetried) {
    server.on("GET /me", ScriptedServer::reply(401, R"({"message":"no"})"));
    auto service = makeService({{"user_show", "GET", "me", true, "bearer"}});
    // Marks a refresh as already running, so this 401 is handed to the caller without forcing a
    // new token.
    service->setIsRetrying(true);
    Await<APIResult<User>> done;
    service->fetchUser(done.callback());
    EXPECT_EQ(*apiError(done.get()), APIError::httpError(401, "no"));
    EXPECT_EQ(tokens.forced, 0);
}

TEST_F(APIServiceTest, LogsKeepTokensAndCodesOut) {
    server.on("POST /exchange",
              ScriptedServer::reply(200, R"({"api_token":"secret-api","api_token_expires_in":60,"refresh_token":"secret-refresh"})"));
    auto service = makeService({{"oauth_callback", "POST", "exchange", true, "bearer"}});
    Await<APIResult<AuthToken>> done;
    // Both the code sent and the tokens returned contain "secret", so any log line holding one of
    // them fails the check below.
    service->exchangeOAuthCode(OAuthProvider::apple, "secret-code", "APP-UUID", DeviceInformation("m", "c", "8 GB"),
                               done.callback());
    auto result = done.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->refreshToken(), "secret-refresh");
    ASSERT_FALSE(log.capture.messages().empty());
    for (const auto& message : log.capture.messages()) {
        EXPECT_THAT(message, Not(HasSubstr("secret")));
        // token-0 is the bearer token this request sent.
        EXPECT_THAT(message, Not(HasSubstr("token-0")));
    }
    EXPECT_TRUE(log.capture.containsFragment("Bearer <redacted>"));
    EXPECT_TRUE(log.capture.containsFragment("APP-UUID"));  // only secrets are hidden
}

// An answer nested a hundred thousand levels deep reaches the caller; its log line is still
// redacted, and the delivery thread does not run out of stack walking it.
TEST_F(APIServiceTest, ADeeplyNestedAnswerIsLoggedAndDelivered) {
    // Each of the 100000 opening brackets is matched by a closing one, keeping the body valid JSON
    // around the token object.
    const std::size_t depth = 100000;
    const std::string body = std::string(depth, '[') + R"({"api_token":"secret-deep"})" + std::string(depth, ']');
    server.on("GET /deep", ScriptedServer::reply(200, body));
    auto service = makeService({{"deep", "GET", "deep", false, std::nullopt}});
    auto result = sendRaw(service, "deep");
    ASSERT_TRUE(result) << result.error().plainDescription();
    // The same byte count shows the whole body reached the caller.
    EXPECT_EQ(result->size(), body.size());
    EXPECT_TRUE(log.capture.containsFragment("API Response:\n[[["));
    EXPECT_FALSE(log.capture.containsFragment("secret-deep"));
}

// With logging off, no request or answer text is made at all (the redacted texts cost a parse of
// the whole body).
TEST_F(APIServiceTest, WithLoggingOffNoBodyTextIsMade) {
    // Built here rather than with makeService, so the service gets a logger whose loggingEnabled
    // is false.
    auto silent = std::make_shared<test::FakeLogger>();
    silent->loggingEnabled = false;
    server.on("POST /thing", ScriptedServer::reply(200, R"({"api_token":"a"})"));
    config = makeConfig(server.baseURL(), {{"thing", "POST", "thing", false, std::nullopt}}, "1.0");
    auto service = APIService::make({config, silent, [] { return true; }, tokens.provider(), HTTPTransport::makeDefault("test.api")});
    // A body is sent and returned, so any formatted request or answer text would show up in the
    // checks below.
    ASSERT_TRUE(sendRaw(service, "thing", std::nullopt, Bytes(R"({"code":"c"})")));
    for (const auto& message : silent->messages()) {
        EXPECT_THAT(message, Not(HasSubstr("Body: ")));
        EXPECT_THAT(message, Not(HasSubstr("Headers: ")));
        EXPECT_THAT(message, Not(HasSubstr("API Response:\n")));
    }
}

}  // namespace
}  // namespace zd::test
