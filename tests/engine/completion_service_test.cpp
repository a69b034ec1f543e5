// The completion service against the real API client and a loopback HTTP server.
#include "engine/completion_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <optional>
#include <string>

#include "engine/model_preset_service.h"
#include "foundation/config_manager.h"
#include "service/api_error.h"
#include "platform/http_transport.h"
#include "service/api_service.h"
#include "support/fake_logger.h"
#include "support/fake_context_service.h"
#include "support/loopback_server.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

using nlohmann::json;
// This is the full path the loopback server answers on. The endpoint entry in SetUp gives the same
// path without its leading slash, relative to the server's base URL.
constexpr const char* kPath = "/api/v1/completion/process";

class CompletionServiceTest : public test::MainLoopTest {
protected:
    // The base fixture's SetUp runs first, before the service is built on top of it. The endpoint
    // is registered under the key the client looks up for this call, with bearer authentication.
    // The token callback always returns "token", which is why the requests carry "Bearer token".
    // Each request gets "Done." unless a test queues a different answer in front of it.
    void SetUp() override {
        MainLoopTest::SetUp();
        auto config = std::make_shared<ConfigManager>();
        config->set("api.base_url", ConfigValue(server.baseUrl()));
        ConfigValue::Dictionary endpoint;
        endpoint.emplace("url", ConfigValue("api/v1/completion/process"));
        endpoint.emplace("method", ConfigValue("POST"));
        endpoint.emplace("auth", ConfigValue(true));
        endpoint.emplace("auth_type", ConfigValue("bearer"));
        config->set("api.endpoints.{completion_process_with_usage}", ConfigValue(endpoint));
        api = APIService::make({config, std::make_shared<test::FakeLogger>(), [] { return true; },
                                [](bool) -> std::expected<std::optional<std::string>, Error> { return "token"; }, HTTPTransport::makeDefault("test.api")});
        presets = std::make_shared<ModelPresetService>(std::make_shared<Settings>(dir.path(), "presets"),
                                                       std::make_shared<EventBus>());
        context->context.appName = "Editor";
        context->context.textBeforeCursor = "Dear Ann,";
        context->context.textAfterCursor = "Regards";
        service = std::make_shared<CompletionService>(api, context, presets);
        server.always("POST", kPath, {200, {}, R"({"completion":"Done."})"});
    }

    // Runs the call on a worker while this (main) thread serves the context request.
    std::expected<std::string, Error> process(const std::string& transcription) {
        auto result = std::async(std::launch::async, [this, transcription] {
            return service->processTranscription(TranscriptionResult(transcription, "base", 0.5, 2.0));
        });
        EXPECT_TRUE(loop->runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                   std::chrono::seconds(20)));
        return result.get();
    }
    // This gives the JSON body of the most recent request, or an empty json when the server has
    // seen none.
    json lastBody() const {
        auto requests = server.requests();
        return requests.empty() ? json() : json::parse(requests.back().body);
    }

    // Members are destroyed in reverse order, so the service goes first and the directory holding
    // the presets' settings goes last.
    test::TempDir dir;
    test::LoopbackServer server;
    std::shared_ptr<APIService> api;
    std::shared_ptr<ModelPresetService> presets;
    std::shared_ptr<test::FakeContextService> context = std::make_shared<test::FakeContextService>();
    std::shared_ptr<CompletionService> service;
};

TEST_F(CompletionServiceTest, ChoosesTheModeFromTheWordsAndTheSelection) {
    struct Case {
        std::string transcription;
        std::optional<std::string> selection;
        std::string mode;
        std::optional<std::string> input, instructions;
    };
    // A leading wake word, matched whatever its case and in spelling variants, turns the rest into
    // instructions with the first letter capitalised. Text before the word ("Please") or a longer
    // word ("Zantiqs") falls back to improve. With a non-empty selection the selection becomes the
    // input. An empty selection counts as none, and the improved input has its whitespace runs
    // collapsed and trimmed.
    const Case cases[] = {
        {"Zantiq, write an email to my colleague", {}, "process_command", {}, "Write an email to my colleague"},
        {"Please Zantiq, write an email to my colleague", {}, "improve",
         "Please Zantiq, write an email to my colleague", {}},
        {"ZANTIQ write it", {}, "process_command", {}, "Write it"},
        {"zan-tique make it short", {}, "process_command", {}, "Make it short"},
        {"Santik  -  über alles", {}, "process_command", {}, "Über alles"},
        {"Zantiq 42!", {}, "process_command", {}, ""},
        {"Zantiqs are nice", {}, "improve", "Zantiqs are nice", {}},
        {"fix the  grammar", "Some text", "process_selected_text", "Some text", "fix the grammar"},
        {"Zantiq, shorten this", "Some text", "process_selected_text", "Some text", "Shorten this"},
        {"  hello \n\n there\t friend  ", "", "improve", "hello there friend", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + ": " + c.transcription);
        // The lambda makes a failing ASSERT end only this case, so the remaining rows still run.
        [&] {
            context->context.selectedText = c.selection;
            auto result = process(c.transcription);
            ASSERT_TRUE(result.has_value()) << c.transcription << ": " << result.error().plainDescription();
            EXPECT_EQ(*result, "Done.");
            const json body = lastBody();
            EXPECT_EQ(body["mode"], c.mode) << c.transcription;
            // A missing field maps to nullopt, which checks that improve sends no instructions and
            // process_command sends no input_text.
            EXPECT_EQ(body.contains("input_text") ? std::optional<std::string>(body["input_text"]) : std::nullopt,
                      c.input)
                << c.transcription;
            EXPECT_EQ(body.contains("instructions") ? std::optional<std::string>(body["instructions"]) : std::nullopt,
                      c.instructions)
                << c.transcription;
        }();
    }
    // Read on the caller's worker: the main thread never waits for the focused application.
    EXPECT_FALSE(context->askedOnMainThread);
}

TEST_F(CompletionServiceTest, SendsTheCursorContextAndUsage) {
    ASSERT_TRUE(process("hello there").has_value());
    json body = lastBody();
    EXPECT_EQ(body["context"], json::parse(R"({"text_before_cursor":"Dear Ann,","text_after_cursor":"Regards",
                                                "application_name":"Editor"})"));
    // "hello there" counts as 2 words, and the model name comes from the TranscriptionResult.
    EXPECT_EQ(body["usage_data"]["words_transcribed"], 2);
    EXPECT_EQ(body["usage_data"]["asr_model"], "base");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer token");

    // Once a German preset is stored and the context is emptied, the empty cursor fields are left
    // out. The body then carries the preset's language code and a placeholder application name.
    presets->addModelPreset(Model("base", "multi", 1, true, "a.bin", "h", 1), Language("de", "German"));
    context->context = TextContext{};
    ASSERT_TRUE(process("hello there").has_value());
    body = lastBody();
    EXPECT_EQ(body["context"], json::parse(R"({"language_code":"de","application_name":"Unknown Application"})"));
}

TEST_F(CompletionServiceTest, ServiceErrorsReachTheCallerUnchanged) {
    // The queued 500 answers only this request. Its message field reaches the caller as the user
    // message of an APIError.
    server.enqueue("POST", kPath, {500, {}, R"({"message":"Model overloaded"})"});
    auto result = process("hello there");
    ASSERT_FALSE(result.has_value());
    const APIError* error = result.error().as<APIError>();
    ASSERT_NE(error, nullptr) << result.error().plainDescription();
    EXPECT_EQ(result.error().userMessage(), "Model overloaded");
}

TEST_F(CompletionServiceTest, AServiceReleasedWhileWaitingFailsTheCall) {
    // The answer is held back for 500 ms, which leaves time to release the service while the
    // request is still open.
    server.enqueue("POST", kPath, {200, {}, R"({"completion":"late"})", "application/json", std::chrono::milliseconds(500)});
    // The worker captures a plain pointer, because a captured shared_ptr would keep the service
    // alive and make the reset below have no effect.
    CompletionService* raw = service.get();
    auto result = std::async(std::launch::async, [raw] {
        return raw->processTranscription(TranscriptionResult("hello there", "base", 0.5, 2.0));
    });
    // The service is released only after the request has reached the server, so the call is
    // already waiting on it.
    ASSERT_TRUE(loop->runUntil([&] { return server.requestCount() == 1; }));
    service.reset();
    ASSERT_TRUE(loop->runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto outcome = result.get();
    ASSERT_FALSE(outcome.has_value());
    // The late answer is not returned. The call fails with the generic processing error and its
    // fixed message instead.
    EXPECT_EQ(outcome.error(), Error(CompletionService::CompletionError(CompletionService::CompletionError::processingFailed)));
    EXPECT_EQ(outcome.error().userMessage(), "Failed to process the completion request");
}

}  // namespace
}  // namespace zd
