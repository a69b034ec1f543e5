/*
 * Tests AuthService token handling over real HTTP against a ScriptedServer, with a keychain backed
 * by a FakeSecretStore and a clock frozen at the fixture's now. The fixture builds the keychain
 * and an APIService whose token provider calls back into the AuthService through a weak pointer.
 * It then builds the AuthService with the logger, event bus, fixed device information and that
 * clock. The tests cover reusing or refreshing a stored token, what a refresh sends and stores,
 * concurrent callers sharing one refresh, which refusals sign out and announce it on the bus,
 * logout, the signed-in check and the mapping of failures for callers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/keychain_error.h"
#include "platform/http_transport.h"
#include "runtime/event_bus.h"
#include "service/auth_error.h"
#include "service/auth_service.h"
#include "service/service_fixture.h"
#include "service/service_events.h"
#include "support/fake_secret_store.h"

namespace zd::test {
namespace {

using Clock = std::chrono::system_clock;

// Collects the userLoggedOut notifications of `bus` while it lives.
struct LogoutRecorder {
    // Holds a reference to the bus, so the bus must outlive the recorder.
    explicit LogoutRecorder(EventBus& bus) : bus(bus) {
        // The observer may run on whichever thread posts, so every access to objects goes through
        // the mutex.
        token = bus.observe(
            ServiceEvents::userLoggedOut, nullptr, [this](const std::optional<Error>& error) {
                std::lock_guard lock(mutex);
                objects.push_back(error);
            });
    }
    // Removing the observer here stops the bus from calling a lambda that captures a destroyed
    // recorder.
    ~LogoutRecorder() { bus.remove(token); }
    // Returns a copy taken under the lock, so callers can inspect it while notifications may still
    // arrive.
    std::vector<std::optional<Error>> posted() {
        std::lock_guard lock(mutex);
        return objects;
    }
    EventBus& bus;
    EventBus::Token token;
    std::mutex mutex;
    std::vector<std::optional<Error>> objects;
};

class AuthServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<KeychainService>(std::make_shared<Keychain>(store, std::make_shared<ConfigManager>()));
        // Only two endpoints are configured: the unauthenticated token endpoint that refreshes
        // use, and user_show with bearer auth.
        auto config = makeConfig(server.baseURL(), {{"auth_api_token", "POST", "token", false, std::nullopt},
                                                    {"user_show", "GET", "me", true, "bearer"}});
        // The APIService must exist before the AuthService, so its token provider reaches the
        // AuthService through this pointer to the weak member, filled in once auth is made.
        std::weak_ptr<AuthService>* weakAuth = &weak;
        api = APIService::make({config, log.logger, [] { return true; },
                                [weakAuth](bool force) -> std::expected<std::optional<std::string>, Error> {
                                    // lock() is called without a check, so this provider relies on
                                    // auth being alive whenever a request needs a token.
                                    return weakAuth->lock()->getApiToken(force);
                                },
                                HTTPTransport::makeDefault("test.api")});
        // The clock lambda returns the fixture's now, so expiry depends only on the times each
        // test stores relative to now.
        auth = AuthService::make(keychain, api,
                                 {log.logger, bus, [] { return DeviceInformation("Test Machine", "Test CPU", "16 GB"); },
                                  [this] { return now; }});
        // Storing only a weak pointer means the APIService does not own the AuthService, so the
        // two do not keep each other alive.
        weak = auth;
    }
    // Builds a token answer; for example, tokenAnswer("fresh", "refresh-2", 3600) gives
    // {"api_token":"fresh","api_token_expires_in":3600,"refresh_token":"refresh-2"}.
    static ScriptedServer::Handler tokenAnswer(const std::string& api, const std::string& refresh, int expiresIn = 3600) {
        return ScriptedServer::reply(200, R"({"api_token":")" + api + R"(","api_token_expires_in":)" +
                                              std::to_string(expiresIn) + R"(,"refresh_token":")" + refresh + R"("})");
    }

    ScriptedServer server;
    TestLogger log;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    std::shared_ptr<KeychainService> keychain;
    std::shared_ptr<APIService> api;
    std::shared_ptr<AuthService> auth;
    std::weak_ptr<AuthService> weak;
    // now never advances during a test, so comparisons such as now + 3600 seconds are exact.
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));
};

TEST_F(AuthServiceTest, AValidStoredTokenNeedsNoRequest) {
    // An expiry ten seconds ahead of the frozen clock counts as valid, so the stored token is
    // returned without contacting the server.
    ASSERT_TRUE(keychain->storeTokens("stored", now + std::chrono::seconds(10), "refresh"));
    EXPECT_EQ(auth->getApiToken(false).value(), "stored");
    EXPECT_TRUE(auth->isFullyAuthenticated());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(AuthServiceTest, AnExpiredTokenIsRefreshedAndStoredWithItsLifetime) {
    ASSERT_TRUE(keychain->storeTokens("stale", now, "refresh-1"));  // an expiry equal to now has passed
    server.on("POST /token", tokenAnswer("fresh", "refresh-2", 3600));
    EXPECT_EQ(auth->getApiToken(false).value(), "fresh");
    EXPECT_EQ(keychain->getRefreshToken().value(), "refresh-2");
    // The stored expiry is now plus api_token_expires_in, here now + 3600 seconds.
    EXPECT_EQ(keychain->getAPITokenExpiry().value(), now + std::chrono::seconds(3600));
    ASSERT_EQ(server.received().size(), 1u);
    auto body = Json::parse(server.received()[0].body);
    // The refresh request carries the previously stored refresh token, the keychain's app UUID and
    // the injected device information.
    EXPECT_EQ(body["refresh_token"], "refresh-1");
    EXPECT_EQ(body["app_uuid"], keychain->getAppUUID().value());
    EXPECT_EQ(body["device_information"]["ram"], "16 GB");
    EXPECT_TRUE(log.capture.contains("Removing expired API token from keychain"));
}

TEST_F(AuthServiceTest, ForcedRefreshesAlwaysSend) {
    ASSERT_TRUE(keychain->storeTokens("valid", now + std::chrono::hours(1), "refresh-1"));
    // A list of handlers is answered in order, one per request, so the forced getApiToken gets a2
    // and fetchApiToken gets a3.
    server.on("POST /token", {tokenAnswer("a2", "refresh-2"), tokenAnswer("a3", "refresh-3")});
    // Passing true forces a request even though the stored token is valid for another hour.
    EXPECT_EQ(auth->getApiToken(true).value(), "a2");
    Await<std::expected<void, Error>> done;
    auth->fetchApiToken(done.callback());
    EXPECT_TRUE(done.get());
    EXPECT_EQ(keychain->getAPIToken().value(), "a3");
    EXPECT_EQ(server.count("/token"), 2u);
}

// The first answer sleeps 300 ms so all six threads arrive while it is in flight; the second
// answer is a 401, so a second refresh would fail and sign the user out.
TEST_F(AuthServiceTest, ConcurrentCallersShareOneRefresh) {
    ASSERT_TRUE(keychain->storeTokens("stale", now - std::chrono::seconds(1), "refresh-1"));
    // A service that spends the presented refresh token: a second refresh would be refused.
    server.on("POST /token", {[](const httplib::Request&, httplib::Response& res) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                  res.set_content(R"({"api_token":"fresh","api_token_expires_in":60,"refresh_token":"r2"})",
                                                  "application/json");
                              },
                              ScriptedServer::reply(401, R"({"message":"spent"})")});
    LogoutRecorder logouts(*bus);
    // The vector is sized up front so each thread writes only its own slot and no reallocation
    // happens while they run.
    std::vector<std::expected<std::optional<std::string>, Error>> results(6);
    std::vector<std::thread> callers;
    // Even-numbered callers force a refresh and odd ones do not, so forced and unforced calls must
    // both join the one in-flight request.
    for (int i = 0; i < 6; ++i) callers.emplace_back([&, i] { results[i] = auth->getApiToken(i % 2 == 0); });
    for (auto& c : callers) c.join();
    for (auto& r : results) {
        ASSERT_TRUE(r) << r.error().plainDescription();
        EXPECT_EQ(**r, "fresh");
    }
    EXPECT_EQ(server.count("/token"), 1u);
    EXPECT_TRUE(logouts.posted().empty());
    EXPECT_EQ(keychain->getRefreshToken().value(), "r2");
}

TEST_F(AuthServiceTest, WithoutARefreshTokenTheUserIsSignedOut) {
    // Only an API token is stored, with no refresh token or expiry.
    ASSERT_TRUE(keychain->setAPIToken("orphan"));
    LogoutRecorder logouts(*bus);
    auto result = auth->getApiToken(false);
    ASSERT_FALSE(result);
    ASSERT_EQ(logouts.posted().size(), 1u);
    EXPECT_EQ(logouts.posted()[0], Error(AuthError::noRefreshToken()));
    // value() is the optional token; an empty optional means the orphan API token was removed
    // during sign-out.
    EXPECT_FALSE(keychain->getAPIToken().value());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(AuthServiceTest, RefusedRefreshesSignOutByStatus) {
    struct Case {
        int status;
        bool signsOut;
        std::optional<Error> notified;  // the notification's object
        Error reported;
    };
    // Rows 403, 404 and 422 sign out and post the APIError as it is, and 401 posts
    // AuthError::unauthorized. Rows 500 and 429 keep the tokens and post nothing; the reported
    // error comes from the failure mapping, as with 422's server message "no".
    const std::vector<Case> cases = {
        {403, true, Error(APIError::httpError(403, "no")), Error(AuthError::unauthorized())},
        {404, true, Error(APIError::httpError(404, "no")), Error(AuthError::unknown("API resource not found"))},
        {422, true, Error(APIError::httpError(422, "no")), Error(AuthError::unknown("no"))},
        {401, true, Error(AuthError::unauthorized()), Error(AuthError::unauthorized())},
        {500, false, std::nullopt, Error(AuthError::serverError())},
        {429, false, std::nullopt, Error(AuthError::rateLimitExceeded())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        [&] {
            // Tokens are stored again for every row because a signing-out row removes them.
            ASSERT_TRUE(keychain->storeTokens("stale", now - std::chrono::seconds(1), "refresh"));
            server.on("POST /token", ScriptedServer::reply(c.status, R"({"message":"no"})"));
            LogoutRecorder logouts(*bus);
            // Forcing the refresh makes sure each row actually reaches the scripted status.
            auto result = auth->getApiToken(true);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.reported);
            // The refresh token survives exactly when the row does not sign out.
            EXPECT_EQ(keychain->getRefreshToken().value().has_value(), !c.signsOut);
            if (c.notified) {
                // 403 is announced twice: by the refresh (the APIError) and by the error mapping.
                ASSERT_FALSE(logouts.posted().empty());
                EXPECT_EQ(logouts.posted().front(), c.notified);
            } else {
                EXPECT_TRUE(logouts.posted().empty());
            }
        }();
    }
}

TEST_F(AuthServiceTest, AnAnswerWithoutRefreshTokenLeavesTheStoredTokens) {
    ASSERT_TRUE(keychain->storeTokens("stale", now - std::chrono::seconds(1), "refresh"));
    // A 200 answer without refresh_token cannot be decoded as a token answer.
    server.on("POST /token", ScriptedServer::reply(200, R"({"api_token":"x","api_token_expires_in":60})"));
    auto result = auth->getApiToken(true);
    ASSERT_FALSE(result);
    const auto* error = result.error().as<AuthError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), AuthError::Kind::unknown);
    EXPECT_EQ(error->message().rfind("Failed to decode response: ", 0), 0u);
    // A decode failure changes nothing in the keychain: both old tokens remain.
    EXPECT_EQ(keychain->getRefreshToken().value(), "refresh");
    EXPECT_EQ(keychain->getAPIToken().value(), "stale");
}

TEST_F(AuthServiceTest, LogoutClearsAndAnnounces) {
    ASSERT_TRUE(keychain->storeTokens("api", now + std::chrono::hours(1), "refresh"));
    {
        LogoutRecorder logouts(*bus);
        // A logout without an error posts an empty optional as the notification's object.
        ASSERT_TRUE(auth->logout(std::nullopt));
        ASSERT_EQ(logouts.posted().size(), 1u);
        EXPECT_FALSE(logouts.posted()[0].has_value());
        EXPECT_FALSE(auth->hasRefreshToken());
    }
    {
        // The fake store now refuses to remove the API token item, so clearing during logout
        // fails.
        store->refuseRemove.insert(KeychainService::apiTokenKeychain);
        ASSERT_TRUE(keychain->setAPIToken("api"));
        LogoutRecorder logouts(*bus);
        auto result = auth->logout(Error(AuthError::unauthorized()));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<KeychainError>());
        // When clearing fails, logout returns the KeychainError and posts no notification.
        EXPECT_TRUE(logouts.posted().empty());
    }
}

TEST_F(AuthServiceTest, SignedInStateNeedsEveryPiece) {
    // Refresh token and a future expiry, but no API token item.
    ASSERT_TRUE(keychain->storeTokens("api", now + std::chrono::hours(1), "refresh"));
    ASSERT_TRUE(keychain->removeAPIToken());
    EXPECT_FALSE(auth->isFullyAuthenticated());

    // An expiry that cannot be opened is removed with the token.
    ASSERT_TRUE(keychain->setAPIToken("api"));
    // Overwriting the master key item with 32 bytes of value 9 makes the stored expiry unreadable
    // for the checks that follow.
    store->put(KeychainService::masterKeychainKey, KeychainService::Bytes(32, 9));
    EXPECT_FALSE(auth->isApiTokenValid());
    EXPECT_TRUE(log.capture.containsFragment("Error accessing API token expiry in keychain: "));
    // Besides answering false, isApiTokenValid logged the failure and removed the API token.
    EXPECT_FALSE(keychain->getAPIToken().value());
}

TEST_F(AuthServiceTest, MapsFailuresForCallers) {
    struct Case {
        Error incoming;
        Error expected;
        const char* logPrefix;
    };
    // A KeychainError passes through handleError unchanged, keeping its code and message.
    const KeychainError keychainError{KeychainError::retrievalFailed, -25308, "locked"};
    // Network failures split by code: notConnected and recvError become connectivity errors and
    // operationTimedOut becomes a timeout. Other codes, such as couldntConnect, are wrapped whole
    // in networkError, and userCanceled turns into an unknown error with a fixed message.
    const std::vector<Case> cases = {
        {Error(APIError::httpError(404, std::nullopt)), Error(AuthError::unknown("API resource not found")),
         "API resource not found: "},
        {Error(APIError::httpError(503, std::nullopt)), Error(AuthError::serverError()), "Server error: "},
        {Error(APIError::noData()), Error(AuthError::unknown("An error occurred")), "Unknown API error: "},
        {Error(keychainError), Error(keychainError), "Keychain error: "},
        {Error(NetworkError{NetworkError::notConnected, "offline"}), Error(AuthError::networkConnectivity()),
         "Network connectivity error: "},
        {Error(NetworkError{NetworkError::recvError, "lost"}), Error(AuthError::networkConnectivity()),
         "Network connectivity error: "},
        {Error(NetworkError{NetworkError::operationTimedOut, "slow"}), Error(AuthError::networkTimeout()), "Network timeout: "},
        {Error(NetworkError{NetworkError::couldntConnect, "refused"}),
         Error(AuthError::networkError(Error(NetworkError{NetworkError::couldntConnect, "refused"}))), "Network error: "},
        {Error(AuthError::userCanceled()), Error(AuthError::unknown("Sign in canceled by user")),
         "Unexpected error in auth operation: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.incoming.plainDescription());
        // The log is cleared per row so containsFragment only sees the lines this row produced.
        log.capture.clear();
        EXPECT_EQ(auth->handleError(c.incoming), c.expected);
        EXPECT_TRUE(log.capture.containsFragment(c.logPrefix));
    }
}

}  // namespace
}  // namespace zd::test
