/*
 * Sits in front of WhisperWrapper. It checks paths and the language code, starts preloads on a
 * serial queue, and sends every result through finish, which logs errors and collapses double
 * spaces. preloadModel and transcribeUsingPreload share isLoading_, hasPreloadedModel_ and
 * preloadGroup_ under stateLock_. preloadModel enters the group before it returns, and the load's
 * completion leaves it. transcribeUsingPreload waits on that group in 20 ms steps for up to
 * preloadTimeout_ seconds, then uses the preloaded model at most once.
 */
#include "engine/whisper_integration.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "foundation/logger_protocol.h"

namespace zd {

namespace {

// Two characters, both letters, in any case ("en", "DE"); anything else is not a language code.
bool isLanguageCode(const std::string& code) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(code);
    // countChar32 counts code points, not bytes, so a two-letter code written in a multi-byte
    // script still has length 2. u_isalpha accepts letters of any script.
    if (text.isBogus() || text.countChar32() != 2) return false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (!u_isalpha(text.char32At(i))) return false;
    }
    return true;
}

// One left-to-right pass that turns every two spaces into one (so four become two).
std::string collapseDoubleSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Each space followed by another keeps the first and skips the second. So "a    b" (four
        // spaces) becomes "a  b", and three spaces become two.
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    return out;
}

}  // namespace

WhisperIntegration::WhisperIntegration(std::shared_ptr<WhisperWrapper> whisperWrapper, double preloadTimeout,
                                       std::shared_ptr<LoggerProtocol> logger)
    : queue_(TaskQueue::serial("com.zantiqdictation.whisper")),
      preloadTimeout_(preloadTimeout),
      whisperWrapper_(std::move(whisperWrapper)),
      logger_(std::move(logger)) {}

void WhisperIntegration::logLine(const std::string& message, LogLevel level) const {
    if (logger_) logger_->log(message, level);
}

const std::vector<std::string>& WhisperIntegration::supportedAudioExtensions() {
    static const std::vector<std::string> extensions{"wav"};
    return extensions;
}

bool WhisperIntegration::isValidAudioFile(const std::string& path) {
    std::error_code ec;
    // With the error_code overload, a failed check counts as "does not exist" instead of throwing.
    if (!std::filesystem::exists(path, ec)) return false;
    std::string extension = std::filesystem::path(path).extension().string();
    // extension() includes the dot, e.g. ".WAV". It is stripped and lower-cased to "wav" before
    // the lookup. A file without an extension gives "", which is never listed.
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto& supported = supportedAudioExtensions();
    return std::find(supported.begin(), supported.end(), extension) != supported.end();
}

TranscriptionOutcome WhisperIntegration::finish(TranscriptionOutcome outcome) const {
    // Errors are logged at error level and passed through unchanged. Only successful text is
    // tidied.
    if (!outcome) {
        logLine(outcome.error().logMessage(), LogLevel::error);
        return outcome;
    }
    return collapseDoubleSpaces(*outcome);
}

TranscriptionOutcome WhisperIntegration::transcribe(const std::string& audioPath, const std::string& modelPath,
                                                    const std::optional<std::string>& language) {
    std::error_code ec;
    if (!std::filesystem::exists(audioPath, ec)) {
        return finish(std::unexpected(TranscriptionError(TranscriptionError::audioFileNotFound, audioPath)));
    }
    // The existence check runs first, so a missing file reports audioFileNotFound rather than
    // invalidAudioFile.
    if (!isValidAudioFile(audioPath)) {
        return finish(std::unexpected(TranscriptionError(TranscriptionError::invalidAudioFile, audioPath)));
    }
    if (!std::filesystem::exists(modelPath, ec)) {
        return finish(std::unexpected(TranscriptionError(TranscriptionError::modelFileNotFound, modelPath)));
    }
    std::optional<std::string> code;
    if (language) {
        // A bad code is not a failure. It is logged at info level, and the transcription proceeds
        // with code left empty, which lets the language be detected.
        if (isLanguageCode(*language)) {
            code = language;
        } else {
            logLine("Warning: Invalid language code provided: " + *language + ". Falling back to auto-detection.",
                    LogLevel::info);
        }
    }
    return finish(whisperWrapper_->transcribe(audioPath, modelPath, code));
}

void WhisperIntegration::preloadModel(const std::string& modelPath) {
    // Taken here, not on the queue: a transcription asked for right after this call waits for the load.
    bool starts = false;
    {
        const std::scoped_lock lock(stateLock_);
        // A second call during a load neither enters the group again nor loads. Its posted task
        // still calls beginCpuLook and then returns.
        if (!isLoading_) {
            isLoading_ = true;
            preloadGroup_.enter();
            starts = true;
        }
    }
    // Capturing shared_from_this keeps the integration alive until the load's completion has run.
    queue_->post([self = shared_from_this(), modelPath, starts] {
        self->whisperWrapper_->beginCpuLook();
        if (!starts) return;
        self->whisperWrapper_->preloadModel(modelPath, [self](bool loaded) {
            // The flag, the loading state and leave() change under one lock. A waiter that wakes
            // therefore sees hasPreloadedModel_ already set, and a new preload can start at once.
            const std::scoped_lock lock(self->stateLock_);
            self->hasPreloadedModel_ = loaded;
            self->isLoading_ = false;
            self->preloadGroup_.leave();
        });
    });
}

TranscriptionOutcome WhisperIntegration::transcribeUsingPreload(const std::string& audioPath,
                                                                const std::string& modelPath,
                                                                const std::optional<std::string>& language,
                                                                const StopRequest& stop) {
    // A snapshot: a preload that starts after this read is not waited for.
    const bool loading = [this] {
        const std::scoped_lock lock(stateLock_);
        return isLoading_;
    }();
    if (loading) {
        // In short steps, so that a stop is heard during the wait too.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<Duration>(std::chrono::duration<double>(preloadTimeout_));
        constexpr Duration step = std::chrono::milliseconds(20);
        bool loaded = false;
        while (!loaded && !(stop && stop())) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= Duration::zero()) break;
            // success means the group has been left, i.e. the load's completion has run.
            loaded = preloadGroup_.wait(std::min<Duration>(step, std::chrono::duration_cast<Duration>(left))) ==
                     WaitResult::success;
        }
        // A stop during the wait returns stopped without touching hasPreloadedModel_, so a model
        // that finished loading stays available to the next call.
        if (stop && stop()) return finish(std::unexpected(TranscriptionError(TranscriptionError::stopped)));
        // After a time-out the call continues. If the flag is still unset, it goes on to load a
        // model itself below.
        if (!loaded) logLine("Preload wait timed out. Loading model synchronously.", LogLevel::error);
    }
    // Reading and clearing in one locked step means only one transcription ever gets a given
    // preloaded model. Later calls load their own.
    const bool preloaded = [this] {  // the preloaded model is used once
        const std::scoped_lock lock(stateLock_);
        const bool had = hasPreloadedModel_;
        hasPreloadedModel_ = false;
        return had;
    }();
    if (preloaded) {
        // An empty result from the preloaded path falls through to a fresh load below, so it is
        // not an error.
        if (auto outcome = whisperWrapper_->transcribeWithPreloadedCtx(audioPath, modelPath, language, stop)) {
            return finish(std::move(*outcome));
        }
    }
    return finish(whisperWrapper_->transcribe(audioPath, modelPath, language, stop));
}

// Passed straight through from the wrapper.
std::optional<std::string> WhisperIntegration::getLastDetectedLanguage() const {
    return whisperWrapper_->getLastDetectedLanguage();
}

}  // namespace zd
