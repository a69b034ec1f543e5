// The stand-in service's own switches: fault plans, the model files it serves, the update feed.
#include <gtest/gtest.h>

#include "foundation/hash_verification_service.h"
#include "foundation/update_item.h"
#include "service/service_fixture.h"
#include "standin_server.h"
#include "support/temp_dir.h"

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
        auto fault = standin::parseFault(c.text);
        ASSERT_EQ(fault.has_value(), c.expected.has_value());
        if (fault) EXPECT_EQ(std::tuple(fault->kind, fault->times, fault->delayMs), *c.expected);
    }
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

}  // namespace
}  // namespace zd::test
