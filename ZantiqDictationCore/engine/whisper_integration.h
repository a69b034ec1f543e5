#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/whisper_wrapper.h"
#include "foundation/logger_protocol.h"
#include "runtime/task_group.h"
#include "runtime/task_queue.h"

namespace zd {

// The engine's front for local speech recognition: checks a transcription's inputs, lets the model
// of the selected preset load in the background while the user speaks, makes the transcription that
// follows wait a bounded time for that load and use the loaded model once, and tidies the text.
// Failures come back as TranscriptionError values and are logged here.
// Must be owned by a std::shared_ptr (a preload's completion keeps it alive).
class WhisperIntegration : public std::enable_shared_from_this<WhisperIntegration> {
public:
    // `logger` hears of the failures and fallbacks; none: they are not logged.
    WhisperIntegration(std::shared_ptr<WhisperWrapper> whisperWrapper, double preloadTimeout,
                       std::shared_ptr<LoggerProtocol> logger = nullptr);

    // Checks the files and the language code, then transcribes with a model loaded for this call.
    // Blocks the caller; leaves the preload state alone.
    TranscriptionOutcome transcribe(const std::string& audioPath, const std::string& modelPath,
                                    const std::optional<std::string>& language);

    // Returns at once; dropped while another preload is loading. A recording starts with it, so
    // the look at the CPUs that sizes the transcription's threads begins here too.
    void preloadModel(const std::string& modelPath);

    // Waits up to the preload time-out for a running preload, then transcribes with the preloaded
    // model when it was loaded from `modelPath`, else with a model loaded now. Blocks the caller;
    // never call it on the integration's own queue. `stop` ends the wait and the recognition early
    // (TranscriptionError::stopped).
    TranscriptionOutcome transcribeUsingPreload(const std::string& audioPath, const std::string& modelPath,
                                                const std::optional<std::string>& language,
                                                const StopRequest& stop = {});

    std::optional<std::string> getLastDetectedLanguage() const;

    // A file exists at the path and its extension, lower-cased, is "wav".
    static bool isValidAudioFile(const std::string& path);

    static const std::vector<std::string>& supportedAudioExtensions();

private:
    void logLine(const std::string& message, LogLevel level) const;
    TranscriptionOutcome finish(TranscriptionOutcome outcome) const;

    TaskQueuePtr queue_;  // starts the preloads, off the caller's thread
    TaskGroup preloadGroup_;
    std::mutex stateLock_;  // guards the two flags below
    bool isLoading_ = false;
    bool hasPreloadedModel_ = false;
    double preloadTimeout_;
    std::shared_ptr<WhisperWrapper> whisperWrapper_;
    std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace zd
