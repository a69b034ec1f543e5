// The service client, token lifecycle, sign-in and account against the stand-in service on
// loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/settings.h"
#include "platform/http_transport.h"
#include "runtime/event_bus.h"
#include "service/apple_oauth_service.h"
#include "service/auth_error.h"
#include "service/auth_service.h"
#include "service/oauth_service.h"
#include "service/service_fixture.h"
#include "service/service_events.h"
#include "service/user_service.h"
#include "standin_server.h"
#include "support/fake_secret_store.h"
#include "support/fake_url_opener.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zd::test {
namespace {

using Clock = std::chrono::system_clock;

// A provider whose "user" signs in with a code the stand-in issued, or refuses.
class ScriptedProvider : public OAuthProviderService {
public:
    // authorize() returns whatever `answer_` yields. The provider always reports itself as apple,
    // and cancel() has nothing to stop.
    explicit ScriptedProvider(std::function<std::expected<std::string, Error>()> answer) : answer_(std::move(answer)) {}
    OAuthProvider providerType() const override { return OAuthProvider::apple; }
    std::expected<std::string, Error> authorize() override { return answer_(); }
    void cancel() override {}

private:
    std::function<std::expected<std::string, Error>()> answer_;
};

// Records the announcements of one event on `bus` in the order they arrive, with their errors.
struct Recorder {
    // There are two overloads because error events carry std::optional<Error> and provider events
    // carry std::optional<OAuthProvider>; a provider event is recorded as std::nullopt. When
    // `order` is given, the event's name is appended to it, so the announcement can be ordered
    // against other steps, as at 777.
    Recorder(EventBus& bus, const Event<std::optional<Error>>& event, std::vector<std::string>* order = nullptr)
        : bus(bus) {
        token = bus.observe(event, nullptr, [this, name = std::string(event.name), order](
                                                               const std::optional<Error>& error) {
            record(error, name, order);
        });
    }
    Recorder(EventBus& bus, const Event<std::optional<OAuthProvider>>& event, std::vector<std::string>* order = nullptr)
        : bus(bus) {
        token = bus.observe(event, nullptr, [this, name = std::string(event.name), order](
                                                               const std::optional<OAuthProvider>&) {
            record(std::nullopt, name, order);
        });
    }
    // Observers may run on another thread, so each append is made under the mutex that count()
    // also takes.
    void record(const std::optional<Error>& error, const std::string& name, std::vector<std::string>* order) {
        std::lock_guard lock(mutex);
        objects.push_back(error);
        if (order) order->push_back(name);
    }
    // Removing the observer in the destructor means a Recorder scoped to a block, as at 757, stops
    // recording there and is never called after it is destroyed.
    ~Recorder() { bus.remove(token); }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return objects.size();
    }
    EventBus& bus;
    EventBus::Token token;
    std::mutex mutex;
    std::vector<std::optional<Error>> objects;
};

class StandinIntegrationTest : public MainLoopTest {
protected:
    // The model files are written before the server starts, because options.modelsDir points
    // there. The catalogue lists only ggml-base.bin, with min_ram_gb 8; ggml-tiny.bin is on disk
    // but not in the catalogue.
    void SetUp() override {
        MainLoopTest::SetUp();
        models.write("ggml-tiny.bin", std::string(3000, 't'));
        models.write("ggml-base.bin", std::string(9000, 'b'));
        models.write("catalogue.json", R"([{"file":"ggml-base.bin","name":"Base","min_ram_gb":8}])");
        standin::Options options;
        options.modelsDir = models.path();
        options.quiet = true;
        server = std::make_unique<standin::StandinServer>(options);
        server->start();

        config = std::make_shared<ConfigManager>();
        config->set("api.base_url", server->baseUrl());
        config->set("version", "1.0.0");
        const auto endpoints = server->endpointConfiguration();
        for (const auto& [name, entry] : endpoints.items()) {
            ConfigValue::Dictionary d;
            d.emplace("url", entry["url"].get<std::string>());
            d.emplace("method", entry["method"].get<std::string>());
            d.emplace("auth", entry["auth"].get<bool>());
            if (entry.contains("auth_type")) d.emplace("auth_type", entry["auth_type"].get<std::string>());
            config->set("api.endpoints.{" + name + "}", ConfigValue(d));
        }
        // The keychain stores into a FakeSecretStore, so tokens stay in memory, and it gets its
        // own empty configuration.
        keychain = std::make_shared<KeychainService>(std::make_shared<Keychain>(store, std::make_shared<ConfigManager>()));
        // The API reaches the auth service through `authWeak`, which is set two lines later,
        // before any request needs a token. The weak reference keeps the API's callback from
        // owning the auth service, which itself holds the API.
        api = makeAPI(true);
        // The clock the auth service reads is the fixture's `now`, so expiries in the tests are
        // measured from that fixed instant.
        auth = AuthService::make(keychain, api, {log.logger, bus, device, [this] { return now; }});
        authWeak = auth;
        defaults = std::make_shared<Settings>(settingsDir.path(), "com.zantiqdictation.tests");
        Settings::setShared(defaults);
    }
    void TearDown() override {
        Settings::setShared(nullptr);
        // Nothing secret ever reaches the log.
        for (const auto& line : log.capture.messages()) {
            // Each captured log line is searched for each token prefix in the list. A single hit
            // fails the test and prints the offending line.
            for (const char* prefix : {"sat_", "srt_", "sac_", "sgid_"}) EXPECT_EQ(line.find(prefix), std::string::npos) << line;
        }
        MainLoopTest::TearDown();
    }
    std::shared_ptr<APIService> makeAPI(bool online) {
        return APIService::make({config, log.logger, [online] { return online; },
                                 [this](bool force) -> std::expected<std::optional<std::string>, Error> {
                                     // `force` is passed through to getApiToken, so the API can
                                     // ask for a refresh after a 401.
                                     return authWeak.lock()->getApiToken(force);
                                 },
                                 HTTPTransport::makeDefault("test.api")});
    }
    // The provider factory ignores which provider is asked for and always returns a
    // ScriptedProvider driven by `answer`. Only the code exchange talks to `client`.
    std::shared_ptr<OAuthService> makeSignIn(std::shared_ptr<APIServiceProtocol> client,
                                             std::function<std::expected<std::string, Error>()> answer) {
        return OAuthService::make({keychain, std::move(client), bus, device,
                                   [answer](OAuthProvider) { return std::make_shared<ScriptedProvider>(answer); },
                                   [this] { return now; }});
    }
    // Apple sign-in through the stand-in's page, opened by `browser`.
    std::shared_ptr<OAuthService> makeAppleSignIn(std::shared_ptr<UrlLauncher> browser) {
        auto appleConfig = std::make_shared<ConfigManager>();
        appleConfig->set("internal_routes.base_url", "zantiqdictation");
        appleConfig->set("oauth.providers.apple.redirect_uri", "dev/signin/apple");
        appleConfig->set("website", server->baseUrl());
        return OAuthService::make({keychain, api, bus, device,
                                   [appleConfig, browser](OAuthProvider) {
                                       return std::make_shared<AppleOAuthService>(appleConfig, browser);
                                   },
                                   [this] { return now; }});
    }
    void signIn() {
        auto tokens = server->issueTokens("dev@example.com");
        ASSERT_TRUE(keychain->storeTokens(tokens["api_token"], now + std::chrono::hours(1), tokens["refresh_token"]));
    }
    template <class T>
    APIResult<T> run(std::function<void(std::function<void(APIResult<T>)>)> operation) {
        Await<APIResult<T>> done;
        operation(done.callback());
        return done.get();
    }

    static DeviceInformation device() { return DeviceInformation("Test Machine", "Test CPU", "16 GB"); }

    TempDir models;
    TempDir settingsDir;
    std::unique_ptr<standin::StandinServer> server;
    std::shared_ptr<ConfigManager> config;
    TestLogger log;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    std::shared_ptr<KeychainService> keychain;
    std::shared_ptr<APIService> api;
    std::shared_ptr<AuthService> auth;
    std::weak_ptr<AuthService> authWeak;
    std::shared_ptr<Settings> defaults;
    // `now` is fixed when the fixture is built. The auth service, the sign-in and signIn() all
    // read this same value.
    Clock::time_point now = Clock::now();
};

TEST_F(StandinIntegrationTest, SignInExchangesTheCodeAndStoresTheTokens) {
    Recorder succeeded(*bus, ServiceEvents::authenticationSucceeded);
    const std::string code = server->issueCode("apple", "dev@example.com", "Dev", "User");
    auto signIn = makeSignIn(api, [&] { return std::expected<std::string, Error>(code); });
    // authorizeWithProvider() succeeds as soon as the provider yields a code. The exchange
    // finishes asynchronously, so the success announcement is awaited on the loop.
    ASSERT_TRUE(signIn->authorizeWithProvider(OAuthProvider::apple));
    EXPECT_FALSE(signIn->hasProviderService(OAuthProvider::apple));
    ASSERT_TRUE(loop->runUntil([&] { return succeeded.count() == 1; }));
    // The sealed expiry keeps the time to well under a millisecond.
    const auto stored = keychain->getAPITokenExpiry().value().value();
    // The stored expiry must be within 1 ms of now + 3600 s. Sealing and reading back the expiry
    // may not round it by more than that.
    EXPECT_LT(std::chrono::abs(stored - (now + std::chrono::seconds(3600))), std::chrono::milliseconds(1));
    EXPECT_TRUE(auth->isFullyAuthenticated());
    auto body = server->lastBody("oauth_callback");
    EXPECT_EQ(body["provider"], "apple");
    EXPECT_EQ(body["app_uuid"], keychain->getAppUUID().value());

    auto user = run<User>([&](auto done) { UserService(api, keychain, bus).fetchUser(done); });
    ASSERT_TRUE(user);
    EXPECT_EQ(user->email(), "dev@example.com");
    EXPECT_EQ(user->firstName(), "Dev");

    // The code is spent: exchanging it again fails and keeps the stored tokens.
    Recorder failed(*bus, ServiceEvents::authenticationFailed);
    const auto refresh = keychain->getRefreshToken().value();
    signIn->exchangeOAuthToken(OAuthProvider::apple, code);
    ASSERT_TRUE(loop->runUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(*failed.objects[0]->as<APIError>(), APIError::httpError(401, "The sign-in could not be verified."));
    EXPECT_EQ(keychain->getRefreshToken().value(), refresh);
}

TEST_F(StandinIntegrationTest, SignInThroughTheDevelopmentPage) {
    // The browser shows the stand-in's page, the user signs in, and the page sends the browser to
    // the application's callback scheme, which the desktop hands to the running application.
    auto browser = std::make_shared<FakeURLOpener>([this](const std::string& url) {
        httplib::Client page("127.0.0.1", server->port());
        const std::string path = url.substr(server->baseUrl().size());
        auto shown = page.Get(path);
        ASSERT_TRUE(shown);
        EXPECT_NE(shown->body.find("Sign in"), std::string::npos);
        auto signedIn = page.Get("/dev/signin/apple/continue?state=" + queryValue(url, "state") + "&email=page%40example.com");
        ASSERT_TRUE(signedIn);
        ASSERT_EQ(signedIn->status, 200);
        // The page the browser stays on says that the sign-in is done.
        EXPECT_NE(signedIn->body.find("Sign-in complete"), std::string::npos);
        EXPECT_EQ(signedIn->body.find("<form"), std::string::npos);
        // callbackOf reads the callback address out of the final page, and delivering it must be
        // accepted by the waiting session.
        ASSERT_TRUE(WebAuthSession::deliverCallback(callbackOf(signedIn->body)));
    });
    auto signIn = makeAppleSignIn(browser);
    Recorder succeeded(*bus, ServiceEvents::authenticationSucceeded);
    ASSERT_TRUE(signIn->authorizeWithProvider(OAuthProvider::apple));
    ASSERT_TRUE(loop->runUntil([&] { return succeeded.count() == 1; }));
    EXPECT_TRUE(server->hasAccount("page@example.com"));
    EXPECT_EQ(run<User>([&](auto done) { api->fetchUser(done); }).value().email(), "page@example.com");
}

// The user closed the first page and pressed the button again: the first sign-in ends as
// cancelled without being announced, and the second one signs in.
TEST_F(StandinIntegrationTest, AnAbandonedAppleSignInStartsOverWhenTriedAgain) {
    std::atomic<int> pages{0};
    auto browser = std::make_shared<FakeURLOpener>([this, &pages](const std::string& url) {
        if (++pages == 1) return;  // left open and forgotten
        httplib::Client page("127.0.0.1", server->port());
        auto signedIn = page.Get("/dev/signin/apple/continue?state=" + queryValue(url, "state") + "&email=again%40example.com");
        ASSERT_TRUE(signedIn);
        ASSERT_TRUE(WebAuthSession::deliverCallback(callbackOf(signedIn->body)));
    });
    auto signIn = makeAppleSignIn(browser);
    Recorder succeeded(*bus, ServiceEvents::authenticationSucceeded);
    Recorder failed(*bus, ServiceEvents::authenticationFailed);
    std::expected<void, Error> first;
    // The first sign-in runs on its own thread because it blocks until it is ended. The second
    // call on this thread ends it.
    std::thread abandoned([&] { first = signIn->authorizeWithProvider(OAuthProvider::apple); });
    if (!test::waitUntil([&] { return pages >= 1; }, std::chrono::seconds(30))) {
        abandoned.join();  // ended by its own limit
        FAIL() << "the first sign-in never opened its page";
    }
    ASSERT_TRUE(signIn->authorizeWithProvider(OAuthProvider::apple));
    abandoned.join();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), Error(AuthError::userCanceled()));
    ASSERT_TRUE(loop->runUntil([&] { return succeeded.count() == 1; }));
    // Draining the loop after the success means any late failure announcement would already have
    // reached `failed`. It must stay at zero: a replaced sign-in is not announced.
    loop->runUntilIdle();
    EXPECT_EQ(failed.count(), 0u);
    EXPECT_FALSE(signIn->hasProviderService(OAuthProvider::apple));
    EXPECT_TRUE(server->hasAccount("again@example.com"));
}

TEST_F(StandinIntegrationTest, FailedSignInsAreAnnounced) {
    Recorder failed(*bus, ServiceEvents::authenticationFailed);
    // A provider that is cancelled fails synchronously with userCanceled, and the failure is still
    // announced, as objects[0].
    auto cancelled = makeSignIn(api, [] { return std::expected<std::string, Error>(std::unexpected(Error(AuthError::userCanceled()))); });
    auto result = cancelled->authorizeWithProvider(OAuthProvider::apple);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error(AuthError::userCanceled()));
    EXPECT_FALSE(cancelled->hasProviderService(OAuthProvider::apple));

    // Offline, authorizeWithProvider() still succeeds because the provider gave a code. The
    // exchange then fails with noNetworkConnection, which is announced second. No refresh token is
    // stored.
    auto offline = makeSignIn(makeAPI(false), [] { return std::expected<std::string, Error>("code"); });
    EXPECT_TRUE(offline->authorizeWithProvider(OAuthProvider::apple));
    ASSERT_TRUE(loop->runUntil([&] { return failed.count() == 2; }));
    EXPECT_EQ(failed.objects[0], Error(AuthError::userCanceled()));
    EXPECT_EQ(failed.objects[1], Error(APIError::noNetworkConnection()));
    EXPECT_FALSE(keychain->getRefreshToken().value());
}

TEST_F(StandinIntegrationTest, ExpiredTokensAreRefreshedWithANewRefreshToken) {
    signIn();
    const auto firstRefresh = keychain->getRefreshToken().value();
    // The service expired the token: the 401 leads to one refresh and a resend.
    server->expireApiTokens();
    ASSERT_TRUE(run<User>([&](auto done) { api->fetchUser(done); }));
    EXPECT_EQ(server->requestCount("auth_api_token"), 1);
    EXPECT_EQ(server->requestCount("user_show"), 2);
    EXPECT_NE(keychain->getRefreshToken().value(), firstRefresh);

    // The token expired here: refreshed before the request goes out.
    ASSERT_TRUE(keychain->storeTokens(keychain->getAPIToken().value().value(), now - std::chrono::seconds(1),
                                      keychain->getRefreshToken().value().value()));
    ASSERT_TRUE(run<std::vector<Language>>([&](auto done) { api->fetchLanguages(done); }));
    EXPECT_EQ(server->requestCount("auth_api_token"), 2);
    EXPECT_EQ(server->requestCount("model_languages"), 1);
}

TEST_F(StandinIntegrationTest, A401OnceThenSuccess) {
    signIn();
    // The fault makes user_show refuse with a 401 once. One refresh and a resend then succeed.
    server->setFault("user_show", *standin::parseFault("unauthorized:1"));
    auto user = run<User>([&](auto done) { api->fetchUser(done); });
    ASSERT_TRUE(user) << user.error().plainDescription();
    EXPECT_EQ(server->requestCount("auth_api_token"), 1);

    // A service that keeps refusing ends the call after one refresh.
    server->setFault("user_show", *standin::parseFault("unauthorized:*"));
    auto refused = run<User>([&](auto done) { api->fetchUser(done); });
    EXPECT_EQ(*apiError(refused), APIError::httpError(401, "Unauthenticated."));
    EXPECT_EQ(server->requestCount("auth_api_token"), 2);
}

TEST_F(StandinIntegrationTest, CatalogueFeedbackAndFaults) {
    signIn();
    // The first language is the auto-detect entry, and the rest must be sorted by name.
    auto languages = run<std::vector<Language>>([&](auto done) { api->fetchLanguages(done); }).value();
    ASSERT_GT(languages.size(), 2u);
    EXPECT_EQ(languages[0].name(), "Auto-Detect Language");
    EXPECT_TRUE(std::is_sorted(languages.begin() + 1, languages.end(),
                               [](auto& a, auto& b) { return a.name() < b.name(); }));

    auto small = run<Model>([&](auto done) { api->fetchModelByRam(1, done); }).value();
    EXPECT_EQ(small.file(), "ggml-tiny.bin");
    EXPECT_EQ(small.downloadUrl(), server->baseUrl() + "/models/ggml-tiny.bin");
    EXPECT_EQ(small.hash().size(), 64u);
    auto large = run<Model>([&](auto done) { api->fetchModelByRam(16, done); }).value();
    EXPECT_EQ(large.file(), "ggml-base.bin");
    EXPECT_EQ(large.name(), "Base");

    EXPECT_TRUE(run<void>([&](auto done) { api->submitFeedback(FeedbackType::issue, "It works.", done); }));
    auto empty = run<void>([&](auto done) { api->submitFeedback(FeedbackType::issue, "", done); });
    EXPECT_EQ(*apiError(empty), APIError::validationError(ValidationErrors({{"message", {"The message field is required."}}},
                                                                             "The given data was invalid.")));

    struct Case {
        const char* fault;
        APIError::Kind kind;
    };
    for (const auto& c : std::vector<Case>{{"malformed", APIError::Kind::decodingFailed},
                                           {"html", APIError::Kind::httpError},
                                           {"validation_bare", APIError::Kind::httpError},
                                           {"empty", APIError::Kind::decodingFailed}}) {
        SCOPED_TRACE(c.fault);
        // The immediately invoked lambda lets ASSERT_FALSE leave only the current case, so the
        // later faults still run. SCOPED_TRACE labels any failure with the fault's name.
        [&] {
            server->setFault("completion_process_with_usage", *standin::parseFault(c.fault));
            auto completion = run<std::string>([&](auto done) {
                api->processCompletion(CompletionMode::improve, "hello", std::nullopt,
                                       CompletionRequest::Context(std::nullopt, std::nullopt, "en", "Editor"),
                                       TranscriptionResult("hello", "tiny", 0.1, 1.0), done);
            });
            ASSERT_FALSE(completion);
            EXPECT_EQ(apiError(completion)->kind(), c.kind);
        }();
    }
    // After the table, an identical call succeeds and echoes "hello", so none of the faults set
    // above is still in effect.
    auto echoed = run<std::string>([&](auto done) {
        api->processCompletion(CompletionMode::improve, "hello", std::nullopt,
                               CompletionRequest::Context(std::nullopt, std::nullopt, "en", "Editor"),
                               TranscriptionResult("hello", "tiny", 0.1, 1.0), done);
    });
    EXPECT_EQ(echoed.value(), "hello");
}

TEST_F(StandinIntegrationTest, UpdateAndDeleteTheAccount) {
    signIn();
    UserService users(api, keychain, bus);
    // The update sets the first name and clears the last name. The fourth value, "ignored", does
    // not show up as the email afterwards.
    ASSERT_TRUE(run<void>([&](auto done) { users.updateUser(User("x", "Ada", std::nullopt, "ignored"), done); }));
    auto user = run<User>([&](auto done) { users.fetchUser(done); }).value();
    EXPECT_EQ(user.firstName(), "Ada");
    EXPECT_EQ(user.lastName(), std::nullopt);
    EXPECT_EQ(user.email(), "dev@example.com");

    // The key is set so the test can see whether a deletion clears local settings.
    defaults->set("launchAtLogin", false);
    // Refused by the service: nothing local changes.
    server->setFault("user_delete", *standin::parseFault("server_error"));
    {
        Recorder loggedOut(*bus, ServiceEvents::userLoggedOut);
        std::optional<APIResult<void>> outcome;
        users.deleteAccount([&](APIResult<void> r) { outcome = std::move(r); });
        ASSERT_TRUE(loop->runUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*apiError(*outcome), APIError::httpError(500, "Server Error"));
        EXPECT_TRUE(defaults->contains("launchAtLogin"));
        EXPECT_TRUE(auth->hasRefreshToken());
        EXPECT_EQ(loggedOut.count(), 0u);
    }
    const auto appUUID = keychain->getAppUUID().value();
    std::vector<std::string> order;
    Recorder loggedOut(*bus, ServiceEvents::userLoggedOut, &order);
    std::optional<APIResult<void>> outcome;
    users.deleteAccount([&](APIResult<void> r) {
        EXPECT_TRUE(TaskQueue::isMainThread());
        order.push_back("completion");
        outcome = std::move(r);
    });
    ASSERT_TRUE(loop->runUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(order, (std::vector<std::string>{std::string(ServiceEvents::userLoggedOut.name), "completion"}));
    // The logout announcement carries no error. Local settings and the refresh token are gone,
    // while the app UUID is kept.
    EXPECT_FALSE(loggedOut.objects[0].has_value());
    EXPECT_FALSE(defaults->contains("launchAtLogin"));
    EXPECT_FALSE(auth->hasRefreshToken());
    EXPECT_EQ(keychain->getAppUUID().value(), appUUID);  // the installation keeps its identity
    EXPECT_FALSE(server->hasAccount("dev@example.com"));
}

}  // namespace
}  // namespace zd::test
