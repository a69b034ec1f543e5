#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "engine/context_service.h"
#include "engine/model_preset_service_protocol.h"
#include "foundation/transcription_result.h"
#include "runtime/error.h"
#include "service/api_service_protocol.h"

namespace zd {

class AppContainer;

// Turns a raw transcription into the text to insert: tidies it, chooses the completion mode
// (plain dictation, a command introduced by the spoken trigger word, or an instruction about the
// selected text), gathers the cursor context and asks the service.
class CompletionService : public std::enable_shared_from_this<CompletionService> {
public:
    // How long the cursor context of one dictation may take to read, all questions to other
    // programs together (a careful peer answers well within it).
    static constexpr std::chrono::milliseconds contextBudget{300};

    class CompletionError {
    public:
        enum Value { invalidTranscription, processingFailed };

        constexpr CompletionError(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        std::string errorDescription() const;
        std::string userMessage() const { return errorDescription(); }
        std::string plainDescription() const;
        bool operator==(const CompletionError&) const = default;

    private:
        Value value_;
    };

    // Takes the three services from the container. Defined with the container, on the floor above
    // this one.
    explicit CompletionService(const AppContainer& container);
    CompletionService(std::shared_ptr<APIServiceProtocol> apiService, std::shared_ptr<ContextServiceProtocol> contextService,
                      std::shared_ptr<ModelPresetServiceProtocol> modelPresetService);

    // Blocks the calling worker thread until the service answers; never call it on the main queue.
    // The cursor context is read on the calling thread within `contextBudget`. API errors come
    // back unchanged; processingFailed when this service is released before the answer arrives.
    // The request's language is the selected preset's, read now, unless the caller gives the one
    // its dictation was recorded with.
    std::expected<std::string, Error> processTranscription(const TranscriptionResult& transcriptionResult,
                                                           std::optional<std::string> languageCode = std::nullopt);

private:
    std::shared_ptr<APIServiceProtocol> apiService_;
    std::shared_ptr<ContextServiceProtocol> contextService_;
    std::shared_ptr<ModelPresetServiceProtocol> modelPresetService_;
};

}  // namespace zd
