// The stand-in service's own switches: fault plans, the model files it serves, the update feed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "foundation/hash_verification_service.h"
#include "foundation/update_item.h"
#include "service/service_fixture.h"
#include "own_user_server.h"
#include "standin_server.h"
#include "standin_store.h"
#include "support/each_row.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zd::test {
namespace {

TEST(StandinServerTest, ParsesFaultPlans) {
    struct Case {
        const char* text;
        std::optional<std::tuple<std::string, int, int>> expected;  // kind, times, delay
    };
    const std::vector<Case> cases = {
        {"unauthorized", std::tuple{"unauthorized", 1, 0}},
        {"server_error:*", std::tuple{"server_error", -1, 0}},
        {"slow@1500", std::tuple{"slow", 1, 1500}},
        {"malformed:3@10", std::tuple{"malformed", 3, 10}},
        {"teapot", std::nullopt},
        {"html:x", std::nullopt},
        {"slow@soon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        [&] {
            auto fault = standin::parseFault(c.text);
            ASSERT_EQ(fault.has_value(), c.expected.has_value());
            if (fault) {
                EXPECT_EQ(std::tuple(fault->kind, fault->times, fault->delayMs), *c.expected);
            }
        }();
    }
}

std::string queryEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::unique_ptr<standin::StandinServer> startServer(standin::Options options = {}) {
    options.quiet = true;
    auto server = std::make_unique<standin::StandinServer>(options);
    server->start();
    return server;
}

// The Google stand-in hands its code only to a loopback address of this machine, judged on the
// parsed address rather than on its first characters.
TEST(StandinServerTest, SendsGoogleCodesOnlyToLoopbackRedirects) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:53117/", true},
        {"http://127.0.0.1:53117", true},
        {"http://localhost:8080/callback", true},
        {"http://[::1]:9/cb?from=test", true},
        {"http://127.0.0.1/", true},
        {"http://127.0.0.1:80@evil.example/", false},
        {"http://user@127.0.0.1:80/", false},
        {"http://127.0.0.1.evil.example:80/", false},
        {"http://127.0.0.1:80\\@evil.example/", false},
        {"http://evil.example/?http://127.0.0.1:80/", false},
        {"https://127.0.0.1:80/", false},
        {"http://127.0.0.1:/", false},
        {"http://127.0.0.1:99999/", false},
        {"http://[::1]evil:80/", false},
        {"http://127.0.0.1:80/#fragment", false},
        {"http://127.0.0.1:80/\r\nSet-Cookie: a=b", false},
        {"", false},
    };
    auto server = startServer();
    httplib::Client client("127.0.0.1", server->port());
    for (const auto& [redirect, accepted] : cases) test::row(redirect, [&] {
        EXPECT_EQ(standin::isLoopbackRedirectUri(redirect), accepted);
        const std::string common = "client_id=standin-google-client&redirect_uri=" + queryEncode(redirect) +
                                   "&state=s1&code_challenge=abc";
        auto page = client.Get("/dev/google/authorize?" + common + "&response_type=code&code_challenge_method=S256");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, accepted ? 200 : 400);
        auto signedIn = client.Get("/dev/google/continue?" + common + "&email=a%40example.com");
        ASSERT_TRUE(signedIn);
        if (accepted) {
            EXPECT_EQ(signedIn->status, 302);
            const std::string location = signedIn->get_header_value("Location");
            EXPECT_EQ(location.rfind(redirect, 0), 0u) << location;
            EXPECT_NE(location.find("code=sgc_"), std::string::npos) << location;
            // A redirect that has a query keeps it and gets the code as a further parameter.
            EXPECT_EQ(std::count(location.begin(), location.end(), '?'), 1) << location;
        } else {
            EXPECT_EQ(signedIn->status, 400);
            EXPECT_FALSE(signedIn->has_header("Location"));
        }
    });
}

// A hostile body nested a hundred thousand levels deep is refused; the server goes on serving.
TEST(StandinServerTest, RefusesDeeplyNestedBodiesAndKeepsServing) {
    auto server = startServer();
    httplib::Client client("127.0.0.1", server->port());
    for (const std::string& body : {std::string(100000, '[') + std::string(100000, ']'),
                                    "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"}) {
        auto answer = client.Post("/api/v1/oauth/callback", body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
    }
    // Brackets inside strings are text, not nesting.
    auto shallow = client.Post("/api/v1/oauth/callback",
                               R"({"provider":"apple","code":")" + std::string(1000, '[') +
                                   R"(","app_uuid":"u","device_information":{"name":"n"}})",
                               "application/json");
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->status, 401);  // well-formed, but no such code
    auto feed = client.Get("/updates/feed?version=1.0.0&build=1");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->status, 200);
}

TEST(StandinServerTest, ServesTheControlEndpointsOnlyWhenAskedTo) {
    for (const bool control : {false, true}) {
        SCOPED_TRACE(control);
        standin::Options options;  // off by default
        if (control) options.control = true;
        auto server = startServer(options);
        httplib::Client client("127.0.0.1", server->port());
        auto code = client.Post("/_control/code", R"({"email":"a@example.com"})", "application/json");
        ASSERT_TRUE(code);
        EXPECT_EQ(code->status, control ? 200 : 404);
        auto expire = client.Post("/_control/expire", "", "application/json");
        ASSERT_TRUE(expire);
        EXPECT_EQ(expire->status, control ? 204 : 404);
    }
}

// A user's folder holds what a browser leaves there too: only finished model files are served.
TEST(StandinServerTest, CataloguesOnlyModelFiles) {
    TempDir models;
    models.write("ggml-base.bin", std::string(7000, 'b'));
    models.write("ggml-small.bin.part", std::string(3000, 's'));
    models.write("ggml-medium.bin.crdownload", std::string(2000, 'm'));
    models.write("README.txt", "where the models come from");
    models.write(".ggml-hidden.bin", std::string(100, 'h'));
    models.write("catalogue.json", std::string(100000, '[') + std::string(100000, ']'));  // ignored, no crash
    std::filesystem::create_directories(models.path() / "nested.bin");
    standin::Options options;
    options.modelsDir = models.path();
    auto server = startServer(options);
    const auto list = server->models();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["file"], "ggml-base.bin");
    EXPECT_EQ(list[0]["name"], "ggml-base");
    EXPECT_EQ(list[0]["language_support"], "multilingual");
    EXPECT_EQ(list[0]["is_quantized"], false);
    EXPECT_EQ(list[0]["size"], 7000);
}

// The machine's model comes from its memory alone, with no language named: a multilingual model
// wins over a larger English-only one; a folder of English-only models still answers.
TEST(StandinServerTest, ChoosesAMultilingualModelForTheMachine) {
    TempDir models;
    models.write("ggml-tiny.bin", std::string(3000, 't'));
    models.write("ggml-base.en.bin", std::string(9000, 'b'));
    standin::Options options;
    options.modelsDir = models.path();
    auto server = startServer(options);
    httplib::Client client("127.0.0.1", server->port());
    httplib::Headers bearer{
        {"Authorization", "Bearer " + server->issueTokens("dev@example.com")["api_token"].get<std::string>()}};
    auto chosen = [&] {
        auto answer = client.Post("/api/v1/models/by-ram", bearer, R"({"ram":16})", "application/json");
        return answer && answer->status == 200 ? Json::parse(answer->body).value("file", "") : "";
    };
    EXPECT_EQ(chosen(), "ggml-tiny.bin");
    std::filesystem::remove(models / "ggml-tiny.bin");
    EXPECT_EQ(chosen(), "ggml-base.en.bin");
    // An empty folder: the message the language step shows names the folder and what goes there.
    std::filesystem::remove(models / "ggml-base.en.bin");
    auto none = client.Post("/api/v1/models/by-ram", bearer, R"({"ram":16})", "application/json");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    const std::string message = Json::parse(none->body).value("message", "");
    EXPECT_NE(message.find(models.path().string()), std::string::npos) << message;
    EXPECT_NE(message.find("whisper.cpp model file"), std::string::npos) << message;
}

// The legal pages the sign-in step links to ("legal/" + slug + ".html" of the website): on a
// socket the browser is sent to the pages' loopback port, where both are served.
TEST(StandinServerTest, ServesTheLegalPagesToTheBrowser) {
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    standin::Options options;
    options.socketPath = runtime / "zd-standin.sock";
    options.quiet = true;
    standin::StandinServer server(options);
    server.start();
    httplib::Client socket(options.socketPath.string());
    socket.set_address_family(AF_UNIX);
    for (const auto& [slug, title] : {std::pair{"terms-of-service", "Terms of Service"}, std::pair{"privacy-policy", "Privacy Policy"}}) {
        const std::string path = std::string("/legal/") + slug + ".html";
        auto sent = socket.Get(path);
        ASSERT_TRUE(sent) << path;
        ASSERT_EQ(sent->status / 100, 3) << path;
        const std::string location = sent->get_header_value("Location");
        EXPECT_EQ(location, server.pagesUrl() + path);
        httplib::Client pages(server.pagesUrl());
        auto page = pages.Get(path);
        ASSERT_TRUE(page) << location;
        EXPECT_EQ(page->status, 200) << location;
        EXPECT_NE(page->body.find(title), std::string::npos) << page->body;
    }
    httplib::Client pages(server.pagesUrl());
    EXPECT_EQ(pages.Get("/legal/other.html")->status, 404);
    server.stop();
}

TEST(StandinServerTest, ServesModelFilesWithTheirDigestsAndANeutralUpdateFeed) {
    TempDir models;
    const auto file = models.write("ggml-tiny.en.bin", std::string(5000, 'x'));
    standin::Options options;
    options.modelsDir = models.path();
    options.quiet = true;
    standin::StandinServer server(options);
    server.start();
    httplib::Client client("127.0.0.1", server.port());

    auto tokens = server.issueTokens("dev@example.com");
    httplib::Headers bearer{{"Authorization", "Bearer " + tokens["api_token"].get<std::string>()}};
    auto answer = client.Post("/api/v1/models", bearer, R"({"language_code":"en"})", "application/json");
    ASSERT_TRUE(answer);
    auto list = Json::parse(answer->body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["language_support"], "en");
    EXPECT_EQ(list[0]["hash"], HashVerificationService().calculateSHA256(file).value_or(""));
    auto download = client.Get("/models/ggml-tiny.en.bin");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->body.size(), 5000u);
    EXPECT_EQ(client.Post("/api/v1/models", R"({"language_code":"en"})", "application/json")->status, 401);

    auto feed = client.Get("/updates/feed?version=1.2.0&build=7");
    ASSERT_TRUE(feed);
    auto item = JSONCoding::decode<UpdateItem>(feed->body);
    ASSERT_TRUE(item) << item.error().plainDescription();
    EXPECT_EQ(item->version, "1.2.0");
    EXPECT_EQ(item->build, "7");
}


// A second stand-in on a port that one already serves is refused with a reason instead of sharing
// the port (and its requests) with the first.
TEST(StandinServerTest, RefusesAPortThatIsInUse) {
    auto first = startServer();
    standin::Options options;
    options.quiet = true;
    options.port = first->port();
    standin::StandinServer second(options);
    try {
        second.start();
        FAIL() << "the second server bound a port in use";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
    httplib::Client client("127.0.0.1", first->port());
    auto feed = client.Get("/updates/feed");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->status, 200);
}

// Accounts and tokens outlive a restart, as the real service's do: a signed-in user's API token
// and refresh token still work against a new server over the same accounts file, which only its
// owner can read and which holds no token that could be presented.
TEST(StandinServerTest, KeepsAccountsAndTokensAcrossARestart) {
    TempDir data;
    standin::Options options;
    options.accountsFile = data / "zd-standin" / "accounts.json";
    std::string apiToken;
    std::string refreshToken;
    {
        auto server = startServer(options);
        const auto tokens = server->issueTokens("dev@example.com");
        apiToken = tokens["api_token"].get<std::string>();
        refreshToken = tokens["refresh_token"].get<std::string>();
        httplib::Client client("127.0.0.1", server->port());
        httplib::Headers bearer{{"Authorization", "Bearer " + apiToken}};
        auto renamed = client.Put("/api/v1/user", bearer, R"({"first_name":"Ada","last_name":null})", "application/json");
        ASSERT_TRUE(renamed);
        ASSERT_EQ(renamed->status, 200);
    }
    struct stat info {};
    ASSERT_EQ(::stat(options.accountsFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(options.accountsFile.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ifstream in(options.accountsFile);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find(apiToken), std::string::npos);
    EXPECT_EQ(text.find(refreshToken), std::string::npos);

    auto server = startServer(options);
    httplib::Client client("127.0.0.1", server->port());
    auto user = client.Get("/api/v1/user", httplib::Headers{{"Authorization", "Bearer " + apiToken}});
    ASSERT_TRUE(user);
    ASSERT_EQ(user->status, 200);
    EXPECT_EQ(Json::parse(user->body)["first_name"], "Ada");
    const std::string refresh = R"({"refresh_token":")" + refreshToken +
                                R"(","app_uuid":"u","device_information":{"name":"n"}})";
    auto refreshed = client.Post("/api/v1/auth/api-token", refresh, "application/json");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->status, 200);
    auto again = client.Post("/api/v1/auth/api-token", refresh, "application/json");  // spent
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);
}

// An accounts file the stand-in cannot understand stops the start rather than being replaced by
// an empty one.
TEST(StandinServerTest, RefusesToStartOverABrokenAccountsFile) {
    TempDir data;
    standin::Options options;
    options.quiet = true;
    options.accountsFile = data.write("accounts.json", "{\"format\": 1, \"accounts\": [");
    standin::StandinServer server(options);
    EXPECT_THROW(server.start(), std::runtime_error);
    std::ifstream in(options.accountsFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"format\": 1, \"accounts\": [");
}


// The accounts file is the stand-in's own but lives on the user's disk: a damaged one is refused
// with a reason, and an expiry past the end of the clock (2262) is the end, not an overflow.
TEST(StandinServerTest, ReadsDamagedOrFarFutureAccountsFilesWithoutFault) {
    TempDir data;
    const auto file = data / "accounts.json";
    const auto token = [](const std::string& expiry) {
        return R"({"format":1,"accounts":[{"email":"a@b.c"}],"refresh_tokens":{},"api_tokens":{"k":{"email":"a@b.c","expires_at":)" +
               expiry + "}}}";
    };
    using Clock = std::chrono::system_clock;
    struct Case {
        const char* name;
        std::string text;
        std::optional<Clock::time_point> expiry;  // none: refused
    };
    const Case cases[] = {
        {"the year 3000", token("32503680000"), Clock::time_point::max()},
        {"the largest integer", token("18446744073709551615"), Clock::time_point::max()},
        {"long before 1970", token("-9223372036854775807"), Clock::time_point::min()},
        {"an hour after 1970", token("3600"), Clock::time_point(std::chrono::hours(1))},
        {"an expiry as text", token("\"soon\""), std::nullopt},
        {"an expiry as a real", token("1.5"), std::nullopt},
        {"accounts as an object", R"({"format":1,"accounts":{}})", std::nullopt},
        {"a format as text", R"({"format":"1"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            std::ofstream(file, std::ios::trunc) << c.text;
            const standin::StandinStore store(file);
            const auto state = store.load();
            ASSERT_EQ(state.has_value(), c.expiry.has_value()) << (state ? "" : state.error());
            if (!state) return;
            EXPECT_EQ(state->apiTokens.at("k").second, *c.expiry);
            // What was read is written and read back alike.
            if (*c.expiry > Clock::now()) {
                ASSERT_TRUE(store.save(*state));
                EXPECT_EQ(store.load()->apiTokens.at("k").second, *c.expiry);
            }
        }();
    }
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    const auto folder = standin::StandinStore(file).load();
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("is not a file"), std::string::npos);
}

// Connections of the user's own that never finish a request, more of them than the server has
// workers: one that sends nothing is closed after the keep-alive time, one that trickles its
// request byte by byte after the request's deadline, and a request made meanwhile is answered.
TEST(StandinServerTest, AConnectionThatNeverFinishesItsRequestIsClosed) {
    standin::OwnUserServer server(std::chrono::milliseconds(500));
    server.set_keep_alive_timeout(1);
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    if (!test::waitUntil([&] { return server.is_running(); }, std::chrono::seconds(10))) {
        server.stop();
        serving.join();
        FAIL() << "the server never listened on port " << port;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> open;
    for (int i = 0; i < 20; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (i % 2 == 0) ::send(fd, "G", 1, MSG_NOSIGNAL);  // the others send nothing
        open.push_back(fd);
    }
    std::string answered;
    std::thread asking([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        if (auto res = client.Get("/")) answered = res->body;
    });
    // Trickle on until the server has closed every one of them (its end of file, or a reset).
    for (int round = 0; round < 1200 && !open.empty(); ++round) {
        std::erase_if(open, [](int fd) {
            char byte = 0;
            const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            const bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            if (closed) ::close(fd);
            return closed;
        });
        for (int fd : open) ::send(fd, "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(open.empty()) << open.size() << " connection(s) still open";
    asking.join();
    EXPECT_EQ(answered, "ok");
    for (int fd : open) ::close(fd);
    server.stop();
    serving.join();
}

// A request of the user's own that runs past its deadline gets its 400 and the connection ends
// with it: what the peer sends on is not read as another request.
TEST(StandinServerTest, ARequestPastItsDeadlineEndsItsConnection) {
    standin::OwnUserServer server(std::chrono::milliseconds(300));
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    if (!test::waitUntil([&] { return server.is_running(); }, std::chrono::seconds(10))) {
        server.stop();
        serving.join();
        FAIL() << "the server never listened on port " << port;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\n";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    // Header lines, one at a time, until the server closes the connection.
    std::string received;
    bool closed = false;
    for (int round = 0; round < 1200 && !closed; ++round) {
        // Everything there is, up to the end of file or a reset.
        for (;;) {
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received.append(buffer, static_cast<size_t>(got));
                continue;
            }
            closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        if (!closed) ::send(fd, "X-Slow: y\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 400")) << received;
    EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << "answered more than once:\n" << received;
    server.stop();
    serving.join();
}

}  // namespace
}  // namespace zd::test
