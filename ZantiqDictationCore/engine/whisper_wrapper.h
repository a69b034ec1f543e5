#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/transcription_error.h"
#include "engine/whisper_model_check.h"
#include "foundation/logger_protocol.h"
#include "platform/file_system.h"

struct whisper_context;

namespace zd {

using TranscriptionOutcome = std::expected<std::string, TranscriptionError>;
// Asked during a recognition (between the nodes of its encoder and decoder graphs, and before and
// after each encoder pass), on one of its threads; true ends it early with TranscriptionError::stopped. It must answer at once (an
// atomic flag, not a lock).
using StopRequest = std::function<bool()>;

// The only code that talks to whisper.cpp: loads a model file into a recognition context, runs
// recognition over a 16 kHz mono 16-bit WAV file, and keeps one preloaded context ready for the
// next transcription. The library's own log output is discarded through its log callbacks.
// Loading, recognition and freeing all run on one dedicated inference thread; the blocking calls
// wait for it.
//
// Must be owned by a std::shared_ptr (a preload keeps the wrapper alive until its load is done).
class WhisperWrapper : public std::enable_shared_from_this<WhisperWrapper> {
public:
    // `threads`: the size of whisper.cpp's thread team; 0 lets the wrapper choose for each
    // recognition from the CPUs free when it starts (benchmarks pin it).
    // `logger` hears which team each recognition ran with; none: not logged.
    explicit WhisperWrapper(int threads = 0, std::shared_ptr<LoggerProtocol> logger = nullptr);
    virtual ~WhisperWrapper();
    WhisperWrapper(const WhisperWrapper&) = delete;
    WhisperWrapper& operator=(const WhisperWrapper&) = delete;

    // Loads a context from the model file; null when the file cannot be loaded, fails the model
    // check (damaged, or a model type this build cannot run: all 32-bit floats), or is the very
    // version of a file that failed before (a failed load costs about the model's size inside
    // whisper.cpp; a changed file is tried again).
    whisper_context* initializeWhisperContextFromFile(const std::string& modelPath);

    // Transcribes the WAV file with `context` (used, not freed). An empty language detects it.
    TranscriptionOutcome performTranscriptionWithContext(whisper_context* context, const std::string& audioPath,
                                                         const std::optional<std::string>& language,
                                                         const StopRequest& stop = {});

    // Loads the model for this call only, transcribes, frees the context.
    virtual TranscriptionOutcome transcribe(const std::string& audioPath, const std::string& modelPath,
                                            const std::optional<std::string>& language, const StopRequest& stop = {});

    // Returns at once; loads the model on a global user-initiated queue and calls `completion` there
    // with whether it worked. A loaded context replaces (and frees) the one held before; a failed
    // load leaves that one in place.
    virtual void preloadModel(const std::string& modelPath, std::function<void(bool)> completion);

    // Takes the preloaded context (it serves one transcription) and transcribes with it, when it
    // was loaded from `modelPath`. None when no context is held or it came from another file (that
    // stale context is freed).
    virtual std::optional<TranscriptionOutcome> transcribeWithPreloadedCtx(const std::string& audioPath,
                                                                           const std::string& modelPath,
                                                                           const std::optional<std::string>& language,
                                                                           const StopRequest& stop = {});

    // Begins the look at the CPUs that sizes the next recognition's team, so that it spans the
    // recording instead of making the user wait after the stop: the recording's start calls it.
    // The next recognition ends the look (a look older than kLongestCpuLook is taken afresh).
    // Any thread.
    void beginCpuLook();
    static constexpr std::chrono::minutes kLongestCpuLook{5};

    // Waits until the inference thread has done the work given to it so far, at most `bound`
    // (a model being loaded cannot be stopped); false when the bound passed first. Any thread but
    // the inference thread; the program's end uses it so that nothing the engine uses goes away
    // under it.
    static bool waitUntilIdle(std::chrono::milliseconds bound);
    // The end of the run: waits as waitUntilIdle() does, then ends the inference thread; false,
    // with the thread left running, when the bound passed first. The process must then end
    // without taking whisper.cpp's static data down under it (std::_Exit). Work given to the
    // engine later starts a thread anew.
    static bool endInferenceThread(std::chrono::milliseconds bound);

    // Full name ("english") of the language detected by the last transcription that ran without a
    // language; none after a run with a language.
    std::optional<std::string> getLastDetectedLanguage() const;

    // Whether a preloaded context is held (for diagnostics and tests).
    bool hasPreloadedContext() const { return preloadedCtx_.load() != nullptr; }

    // The length in seconds of a WAV file loadAudioSamples() reads, from its header and size alone;
    // 0 when it is not one.
    static double audioDuration(const std::string& audioPath);

    // The 16-bit samples of a PCM WAV file, scaled to floats by 1/32768. None when the file cannot
    // be read, is not a 16 kHz mono 16-bit PCM WAV, or has no data chunk.
    static std::optional<std::vector<float>> loadAudioSamples(const std::string& audioPath);

    // How many threads whisper.cpp's team had for the last recognition: the CPUs free when it
    // started (0 before the first).
    int lastTeamSize() const { return lastTeamSize_.load(); }
    // Whether other work came to the team's CPUs during the last recognition, so that its threads
    // waited without spinning from then on (for the benchmarks).
    bool lastTeamThrottled() const { return lastTeamThrottled_.load(); }

private:
    struct PreloadedContext;

    PreloadedContext* exchangePreloaded(PreloadedContext* next);
    whisper_context* loadContext(const std::string& modelPath, WhisperModelCheck::Verdict& verdict);

    struct FailedModel {
        FileSystem::FileIdentity identity;
        WhisperModelCheck::Verdict verdict;
    };
    std::mutex failedModelsMutex_;
    std::map<std::string, FailedModel> failedModels_;  // by path, the version that failed
    // Frees a context on the inference thread, after the work queued there before it.
    static void release(PreloadedContext* context);
    TranscriptionOutcome runInference(whisper_context* context, const std::vector<float>& samples,
                                      const std::optional<std::string>& language, const StopRequest& stop);
    // The team for a recognition starting now, from the look begun at the recording (when there
    // is a recent one) or a short look now; logged.
    int chooseTeam();

    struct CpuLook;
    std::mutex cpuLookMutex_;
    std::shared_ptr<CpuLook> cpuLook_;  // begun, not yet used

    const int threads_;
    const std::shared_ptr<LoggerProtocol> logger_;
    std::atomic<PreloadedContext*> preloadedCtx_{nullptr};
    std::atomic<int> lastTeamSize_{0};
    std::atomic<bool> lastTeamThrottled_{false};
    std::atomic<std::shared_ptr<const std::string>> lastDetectedLanguage_;
};

}  // namespace zd
