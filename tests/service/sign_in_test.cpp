/*
 * Drives the Apple and Google sign-ins in-process, with a FakeURLOpener whose callback plays the
 * browser and the user while authorize() waits for the outcome. On the Apple path,
 * AppleOAuthService opens a page, and the test hands a crafted callback address back through the
 * static WebAuthSession::deliverCallback; the tests cover how state and code are read, cancelling,
 * the wait limit, missing configuration and a missing browser. On the Google path, a StandinServer
 * plays the provider and LoopbackGoogleSignIn listens on a loopback port; the fake browser fetches
 * the provider's pages and follows the redirect to that port. These tests cover PKCE, stray
 * connections, a restarted sign-in, a wrong state and a refusal.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "platform/linux/net/curl_http_transport.h"
#include "platform/linux/net/loopback_google_sign_in.h"
#include "platform/web_auth_session.h"
#include "service/apple_oauth_service.h"
#include "service/auth_error.h"
#include "service/google_oauth_service.h"
#include "service/service_fixture.h"
#include "standin_server.h"
#include "support/each_row.h"
#include "support/fake_url_opener.h"
#include "support/wait.h"

namespace zd::test {
namespace {


// Builds the smallest configuration AppleOAuthService reads: the callback scheme, the page path,
// and the website the path is joined to. Passing std::nullopt leaves out "website", so the page
// address becomes only the path, as the test at 224 relies on.
std::shared_ptr<ConfigManager> appleConfig(std::optional<std::string> website = "https://example.test") {
    auto config = std::make_shared<ConfigManager>();
    config->set("internal_routes.base_url", "zantiqdictation");
    config->set("oauth.providers.apple.redirect_uri", "auth/apple");
    if (website) config->set("website", *website);
    return config;
}

// Each row builds a callback from the state the opened page carried and expects either the decoded
// code or one exact Error. For example, "a%2Fb" is percent-decoded to "a/b". A state that differs
// only in case, or a state or code that appears twice, is refused.
TEST(AppleSignInTest, ChecksTheCallback) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& state)> callback;
        std::variant<std::string, Error> expected;
    };
    // These two errors are shared by several rows and are compared to the result by equality at
    // 207.
    const Error badState(AuthError::unknown("Invalid state parameter in callback URL"));
    const Error noCode(AuthError::unknown("No code parameter in callback URL"));
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(c));
        return s;
    };
    const std::vector<Case> cases = {
        {"state then code", [](auto& s) { return "zantiqdictation://cb?state=" + s + "&code=abc"; }, std::string("abc")},
        {"code then state", [](auto& s) { return "ZantiqDictation://cb?code=a%2Fb&state=" + s; }, std::string("a/b")},
        {"state in other case", [&](auto& s) { return "zantiqdictation://cb?state=" + lower(s) + "&code=abc"; }, badState},
        {"no state", [](auto&) { return std::string("zantiqdictation://cb?code=abc"); }, badState},
        {"no query", [](auto&) { return std::string("zantiqdictation://cb"); }, badState},
        {"repeated state", [](auto& s) { return "zantiqdictation://cb?state=" + s + "&state=x&code=abc"; }, badState},
        {"no code", [](auto& s) { return "zantiqdictation://cb?state=" + s; }, noCode},
        {"empty code", [](auto& s) { return "zantiqdictation://cb?state=" + s + "&code="; }, noCode},
        {"repeated code", [](auto& s) { return "zantiqdictation://cb?state=" + s + "&code=a&code=b"; }, noCode},
        {"broken escape", [](auto& s) { return "zantiqdictation://cb?state=" + s + "&code=%zz"; },
         Error(AuthError::unknown("Invalid callback URL"))},
        {"refused on the page", [](auto& s) { return "zantiqdictation://cb?error=access_denied&state=" + s; },
         Error(AuthError::userCanceled())},
    };
    // Each row runs under its own name, with a fresh opener and a fresh service.
    for (const auto& c : cases) test::row(c.name, [&] {
        // The opener first offers a callback with another scheme, which no session may take. It
        // then retries the row's callback for up to 30 seconds until some waiting session accepts
        // it.
        auto browser = std::make_shared<FakeURLOpener>([&](const std::string& url) {
            // Another scheme is not this session's callback.
            EXPECT_FALSE(WebAuthSession::deliverCallback("otherapp://cb?state=x&code=y"));
            // The callback reuses the state from the address that was actually opened, so only the
            // rows that change the state on purpose can fail the state check.
            EXPECT_TRUE(test::waitUntil([&] { return WebAuthSession::deliverCallback(c.callback(queryValue(url, "state"))); },
                                        std::chrono::seconds(30)))
                << "no sign-in session took the callback";
        });
        AppleOAuthService apple(appleConfig(), browser);
        auto result = apple.authorize();
        // Exactly one page is opened. rfind(prefix, 0) == 0 is a starts-with test: the address is
        // the website, then the redirect path, then "?state=".
        ASSERT_EQ(browser->opened().size(), 1u);
        EXPECT_EQ(browser->opened()[0].rfind("https://example.test/auth/apple?state=", 0), 0u);
        if (auto* code = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(result) << result.error().plainDescription();
            EXPECT_EQ(*result, *code);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), std::get<Error>(c.expected));
        }
        // Whether authorize() succeeded or failed, the session is cleared afterwards, so a later
        // sign-in cannot pick up this one's callback.
        EXPECT_EQ(apple.webAuthSession(), nullptr);
    });
}

// The service pointer is declared before the opener because the opener captures it by reference.
// The opener waits until a session exists before calling cancel(), so the cancel reaches a live
// sign-in and authorize() returns userCanceled.
TEST(AppleSignInTest, CancelAndConfigurationFailures) {
    std::shared_ptr<AppleOAuthService> apple;
    auto browser = std::make_shared<FakeURLOpener>([&](const std::string&) {
        EXPECT_TRUE(test::waitUntil([&] { return apple->webAuthSession() != nullptr; }, std::chrono::seconds(30)))
            << "the page opened before the sign-in's session was made";
        apple->cancel();
    });
    apple = std::make_shared<AppleOAuthService>(appleConfig(), browser);
    EXPECT_EQ(apple->authorize().error(), Error(AuthError::userCanceled()));

    auto idle = std::make_shared<FakeURLOpener>([](const std::string&) {});
    // Without "website" the address is a bare path, which is no web page to open.
    EXPECT_EQ(AppleOAuthService(appleConfig(std::nullopt), idle).authorize().error(),
              Error(AuthError::unknown("Failed to start web authentication session")));
    EXPECT_TRUE(idle->opened().empty());
    // The scheme is set to a boolean rather than a string, so the service cannot read its
    // configuration and fails before it opens anything.
    auto noScheme = appleConfig();
    noScheme->set("internal_routes.base_url", ConfigValue(true));
    EXPECT_EQ(AppleOAuthService(noScheme, idle).authorize().error(),
              Error(AuthError::unknown("Unable to retrieve Apple OAuth config")));
}

// A desktop without a browser: the sign-in says so instead of failing in general.
std::shared_ptr<FakeURLOpener> noBrowser() {
    // Both the Apple and the Google tests use this opener. Its open attempt reports false, and the
    // sign-ins must turn that into NoBrowserError.
    auto opener = std::make_shared<FakeURLOpener>();
    opener->answer = false;
    return opener;
}

TEST(AppleSignInTest, NoBrowserIsReportedAsSuch) {
    AppleOAuthService apple(appleConfig(), noBrowser());
    EXPECT_EQ(apple.authorize().error(), Error(NoBrowserError{}));
}

// The third constructor argument is the wait limit. The opener never answers, so after 100 ms
// authorize() gives up, reports the end as userCanceled, and clears its session.
TEST(AppleSignInTest, APageLeftOpenEndsAsCancelledAfterTheWait) {
    auto idle = std::make_shared<FakeURLOpener>([](const std::string&) {});
    AppleOAuthService apple(appleConfig(), idle, std::chrono::milliseconds(100));
    EXPECT_EQ(apple.authorize().error(), Error(AuthError::userCanceled()));
    EXPECT_EQ(apple.webAuthSession(), nullptr);
}

// The stand-in service plays Google; the fake browser plays the user on its pages.
class GoogleSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::Options options;
        options.quiet = true;
        server = std::make_unique<standin::StandinServer>(options);
        server->start();
        config = std::make_shared<ConfigManager>();
        config->set("oauth.providers.google.client_id", "standin-google-client");
        config->set("oauth.providers.google.authorization_endpoint", server->baseUrl() + "/dev/google/authorize");
        config->set("oauth.providers.google.token_endpoint", server->baseUrl() + "/dev/google/token");
    }
    // Signs in on the provider's page, then lets the browser follow the redirect with `tamper`
    // applied to it.
    std::shared_ptr<FakeURLOpener> user(std::function<std::string(std::string)> tamper = [](std::string s) { return s; }) {
        // The returned opener does what a browser would. It GETs the authorize page with the
        // sign-in's own query, then GETs "continue" with an email, takes the Location header,
        // applies `tamper`, and requests that address on the loopback listener.
        return std::make_shared<FakeURLOpener>([this, tamper](const std::string& url) {
            httplib::Client provider("127.0.0.1", server->port());
            // The substring keeps the '?' and everything after it, so client_id, state,
            // redirect_uri and the PKCE challenge reach the provider unchanged.
            std::string query = url.substr(url.find('?'));
            auto page = provider.Get("/dev/google/authorize" + query);
            ASSERT_TRUE(page);
            ASSERT_EQ(page->status, 200);
            auto redirect = provider.Get("/dev/google/continue" + query + "&email=g%40example.com");
            ASSERT_TRUE(redirect);
            std::string location = tamper(redirect->get_header_value("Location"));
            const auto portStart = location.find(':', 7) + 1;
            const auto pathStart = location.find('/', portStart);
            httplib::Client loopback("127.0.0.1", std::stoi(location.substr(portStart, pathStart - portStart)));
            auto done = loopback.Get(location.substr(pathStart));
            ASSERT_TRUE(done);
        });
    }
    std::unique_ptr<standin::StandinServer> server;
    std::shared_ptr<ConfigManager> config;
};

TEST_F(GoogleSignInTest, SignsInWithPKCEOverALoopbackRedirect) {
    auto browser = user();
    // The client takes the opener, the transport for the token exchange, and a 10-second limit on
    // waiting for the redirect.
    auto client = std::make_shared<LoopbackGoogleSignIn>(browser, std::make_shared<CurlHTTPTransport>("test.google"),
                                                         std::chrono::seconds(10));
    GoogleOAuthService google(config, client);
    auto token = google.authorize();
    ASSERT_TRUE(token) << token.error().plainDescription();
    EXPECT_EQ(token->rfind("sgid_", 0), 0u);
    EXPECT_EQ(queryValue(browser->opened()[0], "code_challenge_method"), "S256");
    EXPECT_EQ(queryValue(browser->opened()[0], "redirect_uri").rfind("http%3A%2F%2F127.0.0.1%3A", 0), 0u);
}

// Browsers open spare connections that stay silent, and ask for a favicon: the listener keeps
// waiting for the redirect's own request.
TEST_F(GoogleSignInTest, SilentConnectionsAndOtherRequestsDoNotEndTheWait) {
    // `signIn` is the real user. The wrapping opener first opens a silent connection and asks for
    // a favicon, and only then hands the address to that user.
    auto signIn = user();
    std::atomic<int> silent{-1};
    auto browser = std::make_shared<FakeURLOpener>([&](const std::string& url) {
        std::string redirect = queryValue(url, "redirect_uri");  // http%3A%2F%2F127.0.0.1%3APORT%2F
        const int port = std::stoi(redirect.substr(std::string("http%3A%2F%2F127.0.0.1%3A").size()));
        // A connection that never sends anything, held open through the sign-in.
        silent = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        httplib::Client favicon("127.0.0.1", port);
        auto missing = favicon.Get("/favicon.ico");
        ASSERT_TRUE(missing);
        // The listener answers the favicon request with 404 and keeps listening; the redirect that
        // follows still completes the sign-in.
        EXPECT_EQ(missing->status, 404);
        signIn->open(url);
    });
    auto client = std::make_shared<LoopbackGoogleSignIn>(browser, std::make_shared<CurlHTTPTransport>("test.google"),
                                                         std::chrono::seconds(10));
    auto token = GoogleOAuthService(config, client).authorize();
    // The socket is closed only after authorize() returns, so the silent connection stayed open
    // for the whole wait.
    if (silent >= 0) ::close(silent);
    ASSERT_TRUE(token) << token.error().plainDescription();
    EXPECT_EQ(token->rfind("sgid_", 0), 0u);
}

// A second authorize() on the same client ends the first one, which is waiting on a page that
// nobody answers. The first ends as GoogleSignInError::canceled and the second succeeds.
TEST_F(GoogleSignInTest, StartingAgainEndsTheEarlierSignInAndNoBrowserIsReported) {
    auto signIn = user();
    std::atomic<int> pages{0};
    auto browser = std::make_shared<FakeURLOpener>([&](const std::string& url) {
        if (++pages == 1) return;  // left open and forgotten
        signIn->open(url);
    });
    auto transport = std::make_shared<CurlHTTPTransport>("test.google");
    auto client = std::make_shared<LoopbackGoogleSignIn>(browser, transport, std::chrono::seconds(30));
    std::optional<std::expected<std::string, Error>> first;
    std::thread abandoned([&] { first = GoogleOAuthService(config, client).authorize(); });
    // If the first page never opens, the thread is joined first, because it ends on its own
    // 30-second limit. A joinable std::thread that is destroyed would call std::terminate.
    if (!test::waitUntil([&] { return pages >= 1; }, std::chrono::seconds(30))) {
        abandoned.join();  // ended by the sign-in's own limit
        FAIL() << "the first sign-in never opened its page";
    }
    auto second = GoogleOAuthService(config, client).authorize();
    abandoned.join();
    ASSERT_TRUE(second) << second.error().plainDescription();
    ASSERT_TRUE(first && !*first);
    EXPECT_EQ(first->error().as<GoogleSignInError>()->code, GoogleSignInError::canceled);

    // The client is built with the default wait limit. The missing browser is reported before any
    // wait begins.
    GoogleOAuthService google(config, std::make_shared<LoopbackGoogleSignIn>(noBrowser(), transport));
    EXPECT_EQ(google.authorize().error(), Error(NoBrowserError{}));
}

// A redirect with another state (a guess, a page of an earlier sign-in) is refused and the wait
// goes on for the real one; the user's refusal ends the sign-in.
TEST_F(GoogleSignInTest, AForeignStateIsRefusedAndTheWaitGoesOnARefusalEndsIt) {
    // One transport serves all three sign-ins in this test.
    auto transport = std::make_shared<CurlHTTPTransport>("test.google");
    {
        std::atomic<int> forgedStatus{0};
        auto real = user();
        // Before the real user arrives, the listener gets a request whose state is not the
        // sign-in's. It must answer 400 and keep waiting, so the real redirect that follows still
        // yields a token.
        auto browser = std::make_shared<FakeURLOpener>([&](const std::string& url) {
            std::string redirect = queryValue(url, "redirect_uri");
            const int port = std::stoi(redirect.substr(std::string("http%3A%2F%2F127.0.0.1%3A").size()));
            httplib::Client loopback("127.0.0.1", port);
            auto forged = loopback.Get("/?code=attacker&state=forged");
            // The value is -1 when no response arrived at all, so the 400 check at 374 can tell a
            // refusal apart from a dropped connection.
            forgedStatus = forged ? forged->status : -1;
            real->open(url);
        });
        GoogleOAuthService google(config, std::make_shared<LoopbackGoogleSignIn>(browser, transport, std::chrono::seconds(10)));
        auto result = google.authorize();
        ASSERT_TRUE(result) << result.error().plainDescription();
        EXPECT_EQ(result->rfind("sgid_", 0), 0u);
        EXPECT_EQ(forgedStatus, 400);
    }
    {
        // The code in the redirect is replaced by error=access_denied. The listener reads this as
        // the user's refusal and ends the sign-in as canceled.
        auto browser = user([](std::string location) {
            return std::regex_replace(location, std::regex("code=[^&]*"), "error=access_denied");
        });
        GoogleOAuthService google(config, std::make_shared<LoopbackGoogleSignIn>(browser, transport, std::chrono::seconds(10)));
        auto result = google.authorize();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().as<GoogleSignInError>()->code, GoogleSignInError::canceled);
    }
    // With an empty client id, authorize() fails on configuration before it opens a page. The
    // 1-second limit is never reached.
    config->set("oauth.providers.google.client_id", "");
    auto idle = std::make_shared<FakeURLOpener>([](const std::string&) {});
    GoogleOAuthService google(config, std::make_shared<LoopbackGoogleSignIn>(idle, transport, std::chrono::seconds(1)));
    EXPECT_EQ(google.authorize().error(), Error(AuthError::unknown("Google client ID is missing in config.")));
    EXPECT_TRUE(idle->opened().empty());
}

}  // namespace
}  // namespace zd::test
