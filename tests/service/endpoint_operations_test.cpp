/*
 * Tests APIService's static parsing and ordering of the language list, and its endpoint operations
 * against a ScriptedServer. The checks cover the JSON body each operation sends, how answers are
 * read and validated, when an empty answer is accepted, that an answer arriving after the service
 * is released is dropped, and how completion text with broken surrogate escapes is read. The
 * fixture declares nine endpoints and a token provider that always answers "t", so no auth service
 * takes part.
 */
#include <gtest/gtest.h>

#include "service/api_service.h"
#include "service/service_fixture.h"
#include "support/row_name.h"

namespace zd::test {
namespace {

// Reduces parsed languages to their names so a whole order can be compared against one expected
// vector.
std::vector<std::string> names(const std::vector<Language>& languages) {
    std::vector<std::string> result;
    for (const auto& l : languages) result.push_back(l.name());
    return result;
}

struct LanguageListCase {
    const char* name;
    std::string answer;
    std::vector<std::string> expected;
};

// Lets googletest print a failing parameter by its row name instead of dumping the struct's bytes.
void PrintTo(const LanguageListCase& c, std::ostream* os) { *os << c.name; }

// Only the exact name "Auto-Detect Language" moves to the front; the code "auto" has no effect.
// The rest sort by case-sensitive byte order, so "Abkhaz" and "Zulu" come before "afrikaans", and
// "Deutsch" before "deutsch".
const LanguageListCase kLanguageLists[] = {
    {"empty", "{}", {}},
    {"auto first", R"({"en":"English","auto":"Auto-Detect Language","de":"Deutsch"})",
     {"Auto-Detect Language", "Deutsch", "English"}},
    {"code auto is not special", R"({"en":"English","auto":"Automatic","de":"Deutsch"})",
     {"Automatic", "Deutsch", "English"}},
    {"name must match exactly", R"({"x":"auto-detect Language","a":"Afrikaans"})",
     {"Afrikaans", "auto-detect Language"}},
    {"case-sensitive scalar order", R"({"af":"afrikaans","zu":"Zulu","ab":"Abkhaz"})",
     {"Abkhaz", "Zulu", "afrikaans"}},
    {"capital first", R"({"b":"deutsch","a":"Deutsch"})", {"Deutsch", "deutsch"}},
};

class LanguageListOrderTest : public ::testing::TestWithParam<LanguageListCase> {};

TEST_P(LanguageListOrderTest, SortsAutoDetectFirstThenByName) {
    auto result = APIService::parseLanguages(GetParam().answer);
    ASSERT_TRUE(result) << result.error().plainDescription();
    EXPECT_EQ(names(*result), GetParam().expected);
}

// Builds each generated test's name from its row name through rowName.
INSTANTIATE_TEST_SUITE_P(Answers, LanguageListOrderTest, ::testing::ValuesIn(kLanguageLists),
                         [](const auto& info) { return rowName(info.param.name); });

TEST(LanguageListTest, OrderIsStrictAndCanonical) {
    const Language autoA("auto", "Auto-Detect Language"), autoB("xx", "Auto-Detect Language");
    // languageOrder must be irreflexive, and two auto-detect entries with different codes count as
    // equal, which std::sort needs for a strict weak ordering.
    EXPECT_FALSE(APIService::languageOrder(autoA, autoA));
    EXPECT_FALSE(APIService::languageOrder(autoA, autoB));
    EXPECT_FALSE(APIService::languageOrder(autoB, autoA));
    // "é" composed and decomposed are the same name: neither goes first, the answer's order stays.
    const Language composed("a", "Caf\xC3\xA9"), decomposed("b", "Cafe\xCC\x81");
    EXPECT_FALSE(APIService::languageOrder(composed, decomposed));
    EXPECT_FALSE(APIService::languageOrder(decomposed, composed));
    // Many auto-detect entries among others sort without undefined behaviour.
    std::string answer = "{";
    // Builds 40 members; i % 3 is zero for i = 0, 3, …, 39, so 14 of them are auto-detect entries
    // mixed among names L1, L2 and so on.
    for (int i = 0; i < 40; ++i) answer += "\"c" + std::to_string(i) + "\":\"" + (i % 3 ? "L" + std::to_string(i) : "Auto-Detect Language") + "\",";
    // Replaces the trailing comma of the last member with the closing brace.
    answer.back() = '}';
    auto sorted = APIService::parseLanguages(answer);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->front().name(), "Auto-Detect Language");
    // The result must be sorted under the same comparator, checking consistency across many equal
    // front entries.
    EXPECT_TRUE(std::is_sorted(sorted->begin(), sorted->end(), APIService::languageOrder));
}

TEST(LanguageListTest, MembersMustBeText) {
    // A number, a null, an array instead of an object, and text that is not JSON must all fail as
    // decodingFailed.
    for (const char* answer : {R"({"en":1})", R"({"en":null})", R"(["en"])", "not json"}) {
        SCOPED_TRACE(answer);
        auto result = APIService::parseLanguages(answer);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().as<APIError>()->kind(), APIError::Kind::decodingFailed);
    }
}

class EndpointOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = makeConfig(server.baseURL(), {{"completion_process_with_usage", "POST", "completion", true, "bearer"},
                                               {"feedback_store", "POST", "feedback", true, "bearer"},
                                               {"model_index", "POST", "models", true, "bearer"},
                                               {"model_download_url", "POST", "download", true, "bearer"},
                                               {"model_by_ram", "POST", "byram", true, "bearer"},
                                               {"update_check_version", "GET", "version", false, std::nullopt},
                                               {"user_show", "GET", "user", true, "bearer"},
                                               {"user_update", "PUT", "user", true, "bearer"},
                                               {"user_delete", "DELETE", "user", true, "bearer"}});
        service = APIService::make({config, log.logger, [] { return true; },
                                    [](bool) { return std::expected<std::optional<std::string>, Error>("t"); }, nullptr});
    }
    // Parses the body of the most recent request the server received.
    Json lastBody() { return Json::parse(server.received().back().body); }

    ScriptedServer server;
    TestLogger log;
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<APIService> service;
};

TEST_F(EndpointOperationsTest, SendsTheTypedBodies) {
    server.on("POST /completion", ScriptedServer::reply(200, R"({"completion":"Done."})"));
    Await<APIResult<std::string>> completed;
    service->processCompletion(CompletionMode::processCommand, std::nullopt, "write it",
                               CompletionRequest::Context(std::nullopt, std::nullopt, std::nullopt, "Editor"),
                               TranscriptionResult("write it", "tiny", 0.5, 2.0), completed.callback());
    EXPECT_EQ(completed.get().value(), "Done.");
    auto body = lastBody();
    // processCommand is sent as "process_command", and the absent input text is left out rather
    // than sent as null.
    EXPECT_EQ(body["mode"], "process_command");
    EXPECT_FALSE(body.contains("input_text"));
    EXPECT_EQ(body["usage_data"]["words_transcribed"], 2);
    EXPECT_EQ(body["usage_data"]["asr_model"], "tiny");
    // The context only carries the fields that were given, here just the application name.
    EXPECT_EQ(body["context"], Json({{"application_name", "Editor"}}));

    server.on("POST /feedback", ScriptedServer::reply(201, ""));
    Await<APIResult<void>> sent;
    // A 201 with an empty body counts as success, and the message is sent untrimmed, spaces
    // included.
    service->submitFeedback(FeedbackType::suggestion, "  more  ", sent.callback());
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(lastBody(), Json({{"type", "suggestion"}, {"message", "  more  "}}));

    server.on("PUT /user", ScriptedServer::reply(200, "{}"));
    Await<APIResult<void>> updated;
    service->updateUser(User("id", "Ada", std::nullopt, "ada@example.com"), updated.callback());
    EXPECT_TRUE(updated.get());
    auto update = lastBody();
    // The update body has exactly two keys: only the names are sent, with the missing last name as
    // null, and neither id nor email.
    EXPECT_EQ(update.size(), 2u);
    EXPECT_EQ(update["first_name"], "Ada");
    EXPECT_TRUE(update["last_name"].is_null());

    server.on("POST /byram", ScriptedServer::reply(200, R"({"name":"m","language_support":"multilingual","size":1,
        "is_quantized":false,"file":"m.bin","hash":"ab","order":1})"));
    Await<APIResult<Model>> model;
    service->fetchModelByRam(16, model.callback());
    EXPECT_EQ(model.get().value().file(), "m.bin");
    // The RAM size is sent as an integer, not a string or float.
    EXPECT_TRUE(lastBody()["ram"].is_number_integer());
}

TEST_F(EndpointOperationsTest, ABodyThatCannotBeWrittenIsRefusedAtOnce) {
    Await<APIResult<void>> sent;
    // A byte that is not valid UTF-8 makes the body impossible to encode.
    service->submitFeedback(FeedbackType::issue, "bad \xFF byte", sent.callback());
    // The callback has already run when submitFeedback returns, and no request reached the server.
    ASSERT_TRUE(sent.ready());
    EXPECT_EQ(*apiError(sent.get()), APIError::encodingFailed());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(EndpointOperationsTest, ReadsTheAnswers) {
    server.on("POST /models", ScriptedServer::reply(200, R"([
        {"name":"a","language_support":"x","size":1,"is_quantized":false,"file":"a","hash":"h","order":3},
        {"name":"b","language_support":"x","size":1,"is_quantized":false,"file":"b","hash":"h","order":1},
        {"name":"c","language_support":"x","size":1,"is_quantized":false,"file":"c","hash":"h","order":3}])"));
    Await<APIResult<std::vector<Model>>> models;
    service->fetchModels("en", models.callback());
    auto list = models.get().value();
    ASSERT_EQ(list.size(), 3u);
    // Models come back sorted by order, and the two with order 3 keep their answer order (a before
    // c), so the sort is stable.
    EXPECT_EQ(list[0].file(), "b");
    EXPECT_EQ(list[1].file(), "a");
    EXPECT_EQ(list[2].file(), "c");

    struct Case {
        std::string answer;
        std::optional<APIError::Kind> failure;
    };
    // A missing download_url key is an unexpectedResponseFormat, while a null value or an extra
    // member fails decoding.
    for (const auto& c : std::vector<Case>{{R"({"download_url":"http://x/m.bin"})", std::nullopt},
                                           {R"({"url":"http://x"})", APIError::Kind::unexpectedResponseFormat},
                                           {R"({})", APIError::Kind::unexpectedResponseFormat},
                                           {R"({"download_url":null})", APIError::Kind::decodingFailed},
                                           {R"({"download_url":"x","n":1})", APIError::Kind::decodingFailed}}) {
        SCOPED_TRACE(c.answer);
        [&] {
            server.on("POST /download", ScriptedServer::reply(200, c.answer));
            Await<APIResult<std::string>> url;
            service->fetchModelDownloadURL("m.bin", url.callback());
            auto result = url.get();
            if (c.failure) {
                ASSERT_FALSE(result);
                EXPECT_EQ(apiError(result)->kind(), *c.failure);
            } else {
                EXPECT_EQ(result.value(), "http://x/m.bin");
            }
        }();
    }

    server.on("GET /version", ScriptedServer::reply(200, R"({"supported":"yes"})"));
    Await<APIResult<bool>> version;
    service->checkVersion(version.callback());
    // A string where a boolean is expected makes checkVersion fail with decodingFailed.
    EXPECT_EQ(apiError(version.get())->kind(), APIError::Kind::decodingFailed);
}

TEST_F(EndpointOperationsTest, EmptyAnswersSucceedOnlyWhereTheBodyIsUnused) {
    server.on("DELETE /user", ScriptedServer::reply(200, ""));
    server.on("GET /user", ScriptedServer::reply(200, ""));
    Await<APIResult<void>> deleted;
    service->deleteUser(deleted.callback());
    // deleteUser never reads the body, so an empty 200 succeeds.
    EXPECT_TRUE(deleted.get());
    Await<APIResult<User>> shown;
    service->fetchUser(shown.callback());
    // fetchUser must decode a User, so the same empty 200 fails as decodingFailed.
    EXPECT_EQ(apiError(shown.get())->kind(), APIError::Kind::decodingFailed);
}

TEST_F(EndpointOperationsTest, AnAnswerForAGoneServiceIsDropped) {
    server.on("GET /user", [](const httplib::Request&, httplib::Response& res) {
        // The delay lets service.reset() run before the answer arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content(R"({"email":"a@b.c"})", "application/json");
    });
    Await<APIResult<User>> shown;
    service->fetchUser(shown.callback());
    service.reset();  // the answer arrives for nobody: dropped, never reported
    // Once the request has let go of the completion, it can no longer be called.
    ASSERT_TRUE(shown.released(std::chrono::seconds(30)));
    // The completion was dropped without ever being called, not reported as an error.
    EXPECT_EQ(shown.calls(), 0);
}

// Answers of the completion as the service may send them. Half a surrogate pair in an escape
// reads as U+FFFD, as an undecodable character does, instead of failing the whole answer; escapes
// around it, and whole pairs, read as they are.
struct CompletionAnswer {
    const char* name;
    std::string body;
    std::optional<std::string> text;  // none: the answer is refused
};

// Combines the endpoint fixture with a completion-answer parameter, so each row runs against a
// fresh server and service.
class CompletionAnswerTest : public EndpointOperationsTest, public ::testing::WithParamInterface<CompletionAnswer> {};

TEST_P(CompletionAnswerTest, ReadsTheText) {
    server.on("POST /completion", ScriptedServer::reply(200, GetParam().body));
    Await<APIResult<std::string>> completed;
    service->processCompletion(CompletionMode::improve, "x", std::nullopt,
                               CompletionRequest::Context(std::nullopt, std::nullopt, std::nullopt, "Editor"),
                               TranscriptionResult("x", "tiny", 0.5, 2.0), completed.callback());
    const auto answer = completed.get();
    // A row with text expects exactly that string; a row without it expects the whole answer to be
    // refused.
    if (GetParam().text) {
        ASSERT_TRUE(answer) << answer.error().plainDescription();
        EXPECT_EQ(*answer, *GetParam().text);
    } else {
        EXPECT_FALSE(answer);
    }
}

// An escaped backslash makes the following "ud800" plain text, not an escape. A broken surrogate
// inside a key does not fail the answer, and truncated JSON is refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, CompletionAnswerTest,
    ::testing::Values(
        CompletionAnswer{"Empty", R"({"completion":""})", ""},
        CompletionAnswer{"LoneHighSurrogate", R"({"completion":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},
        CompletionAnswer{"LoneLowSurrogate", R"({"completion":"a\uDC00"})", "a\xEF\xBF\xBD"},
        CompletionAnswer{"HighBeforeAnotherEscape", R"({"completion":"\ud83d\u0041"})", "\xEF\xBF\xBD" "A"},
        CompletionAnswer{"WholePair", R"({"completion":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        CompletionAnswer{"EscapedBackslashIsNoEscape", R"({"completion":"\\ud800"})", "\\ud800"},
        CompletionAnswer{"InAKey", R"({"x\udc00":1,"completion":"ok"})", "ok"},
        CompletionAnswer{"NotJson", R"({"completion":)", std::nullopt}),
    [](const ::testing::TestParamInfo<CompletionAnswer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zd::test
