/*
 * Stands in for the API client in tests. Feedback, language, model-by-RAM and user fetch, update
 * and delete calls are appended with their completions to public vectors in call order, and the
 * test answers them by invoking the stored completion. When answerAtOnce is set, those same calls
 * fail with it synchronously and are not recorded. Every other operation answers at once on the
 * caller's thread: checkVersion with true, the rest with an unexpectedResponseFormat error.
 * Entries are never removed here, so a test reads or clears the vectors itself.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/api_service_protocol.h"

namespace zd::test {

// An API client that keeps each call's completion so the test answers it when and where it wants
// (at once on the calling thread stands for the client's "no network" answer).
class FakeAPIService : public APIServiceProtocol {
public:
    // Keeps the type and message beside the completion so a test can check what was sent before
    // answering.
    struct FeedbackCall {
        FeedbackType type;
        std::string message;
        std::function<void(APIResult<void>)> completion;
    };
    std::vector<FeedbackCall> feedbackCalls;
    std::vector<std::function<void(APIResult<std::vector<Language>>)>> languageCalls;
    // The first element is the RAM amount exactly as the caller passed it.
    std::vector<std::pair<std::int64_t, std::function<void(APIResult<Model>)>>> modelByRamCalls;
    std::vector<std::function<void(APIResult<User>)>> fetchUserCalls;
    std::vector<std::pair<User, std::function<void(APIResult<void>)>>> updateUserCalls;
    std::vector<std::function<void(APIResult<void>)>> deleteUserCalls;

    // When set, operations answer with it at once, before returning.
    std::optional<Error> answerAtOnce;

    // Generic requests always fail at once with unexpectedResponseFormat; the parser and every
    // other argument are ignored.
    void sendRequestErased(const std::string&, std::optional<StringPairs>, std::optional<Bytes>,
                           std::optional<StringPairs>, ErasedParser, bool,
                           std::function<void(ErasedResult)> completion) override {
        completion(std::unexpected(Error(APIError::unexpectedResponseFormat())));
    }
    void processCompletion(CompletionMode, std::optional<std::string>, std::optional<std::string>,
                           CompletionRequest::Context, TranscriptionResult,
                           std::function<void(APIResult<std::string>)> completion) override {
        completion(std::unexpected(Error(APIError::unexpectedResponseFormat())));
    }
    void submitFeedback(FeedbackType type, std::string message, std::function<void(APIResult<void>)> completion) override {
        // Returning the completion's void result ends the call before it is recorded, so
        // feedbackCalls stays empty in this mode.
        if (answerAtOnce) return completion(std::unexpected(*answerAtOnce));
        feedbackCalls.push_back({type, std::move(message), std::move(completion)});
    }
    // Model listing and download URLs always fail at once, with or without answerAtOnce.
    void fetchModels(std::string, std::function<void(APIResult<std::vector<Model>>)> completion) override {
        completion(std::unexpected(Error(APIError::unexpectedResponseFormat())));
    }
    void fetchModelDownloadURL(std::string, std::function<void(APIResult<std::string>)> completion) override {
        completion(std::unexpected(Error(APIError::unexpectedResponseFormat())));
    }
    void fetchModelByRam(std::int64_t ram, std::function<void(APIResult<Model>)> completion) override {
        if (answerAtOnce) return completion(std::unexpected(*answerAtOnce));
        modelByRamCalls.emplace_back(ram, std::move(completion));
    }
    void fetchLanguages(std::function<void(APIResult<std::vector<Language>>)> completion) override {
        if (answerAtOnce) return completion(std::unexpected(*answerAtOnce));
        languageCalls.push_back(std::move(completion));
    }
    // Always answers true at once and ignores answerAtOnce.
    void checkVersion(std::function<void(APIResult<bool>)> completion) override { completion(true); }
    // OAuth code exchange always fails with unexpectedResponseFormat, so no AuthToken ever reaches
    // a flow under test.
    void exchangeOAuthCode(OAuthProvider, std::string, std::string, DeviceInformation,
                           std::function<void(APIResult<AuthToken>)> completion) override {
        completion(std::unexpected(Error(APIError::unexpectedResponseFormat())));
    }
    void fetchUser(std::function<void(APIResult<User>)> completion) override {
        if (answerAtOnce) return completion(std::unexpected(*answerAtOnce));
        fetchUserCalls.push_back(std::move(completion));
    }
    void updateUser(User user, std::function<void(APIResult<void>)> completion) override {
        if (answerAtOnce) return completion(std::unexpected(*answerAtOnce));
        // The user is moved into the record, so a test can compare the fields the flow sent.
        updateUserCalls.emplace_back(std::move(user), std::move(completion));
    }
    void deleteUser(std::function<void(APIResult<void>)> completion) override {
        if (answerAtOnce) return completion(std::unexpected(*answerAtOnce));
        deleteUserCalls.push_back(std::move(completion));
    }
};

}  // namespace zd::test
