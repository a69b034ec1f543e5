/*
 * Runs one dictation from the start request to the inserted text. A start is checked against the
 * set-up, the selected preset, its model file and both permissions before recording begins on the
 * main queue. The recorder's stop hands a file to handleRecordingFinished, which transcribes on a
 * background queue, delivers on the main queue, then sends the text through the engine's
 * completion and inserts the answer. Every step carries the DictationLedger id of its dictation,
 * so a cancelled dictation stops at its next step and only the newest one moves the indicator.
 * Timing stamps gathered along the way are logged once the text is inserted.
 */
#include "shell/app_delegate.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "engine/whisper_integration.h"
#include "platform/file_system.h"
#include "shell/startup_route.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

namespace {

constexpr const char* kSelectLanguageToDictate = "You need to select a language before you can start dictating";

// The delegate owns Qt windows, which may only be destroyed on the main thread: work on other
// threads hands its reference back to the main queue instead of dropping it where it ran, which
// could be the last one once the application or a test has let go of the delegate.
void releaseOnMain(std::shared_ptr<AppDelegate>&& self) {
    // The block only holds the reference; it is destroyed after running on the main queue, so if
    // it was the last reference the delegate is torn down there and not on the worker thread.
    DispatchQueue::main()->async([self = std::move(self)] {});
}

double audioDurationOf(const std::filesystem::path& file) {
    // The recording is 16 kHz mono after conversion; an unreadable file counts 0 s.
    auto samples = WhisperWrapper::loadAudioSamples(file.string());
    // The sample count over the rate gives seconds: 32000 samples make 2.0 s.
    return samples ? static_cast<double>(samples->size()) / 16000.0 : 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One dictation

void AppDelegate::toggleRecording() {
    // The recorder's own state picks the direction, not the indicator's, so a press while an
    // earlier dictation is still transcribing starts a new recording.
    if (env_.recorder.isRecording()) stopRecording();
    else startRecording();
}

// Returns the model's path together with whether a regular file is there; the error_code overload
// turns a missing or unreadable path into false instead of an exception.
std::pair<std::filesystem::path, bool> AppDelegate::modelFileExists(const ModelPreset& preset) {
    const auto location = env_.engine.modelLocation(preset);
    std::error_code ec;
    return {location, std::filesystem::is_regular_file(location, ec)};
}

void AppDelegate::startRecording() {
    // Without the application set-up (before it, or after a logout undid it) there is no hotkey,
    // menu or Escape to stop a recording: a start that arrives then is refused.
    if (!isAppInitialized_) {
        log("Not set up. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    const auto preset = env_.engine.selectedPreset();
    if (!preset) {
        showModelSetup(kSelectLanguageToDictate);
        return;
    }
    const auto [location, exists] = modelFileExists(*preset);
    if (!exists) {
        showModelSetup(StartupRoute::modelMissingMessage);
        return;
    }
    // Loading starts before the recorder and permission checks, so it also runs for a start that
    // is refused below.
    env_.engine.preloadModel(location.string());
    if (env_.recorder.isRecording()) {
        log("Already recording. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    if (!env_.permissions.checkAndPromptAccessibility()) {
        log("Accessibility permissions denied. Ignoring startRecording call.", LogLevel::error);
        return;
    }
    // The microphone answer may come after the delegate is gone; the weak capture keeps the prompt
    // from holding it alive.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto done = [weak](bool granted) {
        if (auto self = weak.lock()) self->handleMicrophonePermissionResult(granted);
    };
    env_.permissions.checkAndPromptMicrophone(done);
}

void AppDelegate::handleMicrophonePermissionResult(bool granted) {
    if (!granted) {
        log("Microphone access denied. Ignoring startRecording call.", LogLevel::error);
        return;
    }
    beginRecordingOnMain();
}

void AppDelegate::beginRecordingOnMain() {
    // The permission answer may arrive on any thread; the recording always begins in a later turn
    // of the main queue, with a strong reference held until then.
    DispatchQueue::main()->async([self = shared_from_this()] { self->beginRecording(); });
}

void AppDelegate::beginRecording() {
    // A logout may have come between the start and this turn of the main queue.
    if (!isAppInitialized_) {
        log("Not set up. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    // Two begins may be queued by quick presses: the second finds the recorder running.
    if (env_.recorder.isRecording()) return;
    // The id is taken before the recorder starts, so a failed start is still the latest dictation
    // and may reset the indicator.
    const auto id = dictations_.begin();
    if (auto started = env_.recorder.startRecorder(); !started) {
        // Nothing records: neither the menu nor the indicator may claim otherwise.
        log("Could not start recording: " + started.error().localizedDescription(), LogLevel::error);
        resetIndicatorIfLatest(id);
        return;
    }
    if (statusBarController_) statusBarController_->setIsRecording(true);
    if (statusIndicatorWindowController_) statusIndicatorWindowController_->position();
    statusIndicatorViewModel_->updateState(StatusState::recording);
}

void AppDelegate::stopRecording() {
    if (statusBarController_) statusBarController_->setIsRecording(false);
    // The stop belongs to whichever dictation is current now; the callback carries that id so
    // handleRecordingFinished can see a cancel or a newer dictation that came in between.
    const auto id = dictations_.current();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    Timing timing{.stopRequested = std::chrono::steady_clock::now()};
    env_.recorder.stopRecorder([weak, id, timing](std::expected<std::filesystem::path, Error> result) {
        if (auto self = weak.lock()) self->handleRecordingFinished(id, std::move(result), timing);
    });
}

void AppDelegate::resetIndicatorIfLatest(DictationLedger::Id id) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The reset waits for a later main-queue turn and applies only if no newer dictation began
    // meanwhile, so an old failure cannot blank the indicator of a newer recording.
    DispatchQueue::main()->async([weak, id] {
        auto self = weak.lock();
        if (self && self->dictations_.isLatest(id)) self->statusIndicatorViewModel_->updateState(StatusState::none);
    });
}

void AppDelegate::handleRecordingFinished(DictationLedger::Id id, std::expected<std::filesystem::path, Error> result,
                                          Timing timing) {
    timing.fileArrived = std::chrono::steady_clock::now();
    if (dictations_.isCancelled(id)) return;
    if (!result) {
        // The recorder could not finish (or never started): the indicator must not stay in
        // the recording state.
        log("Recording failed: " + result.error().localizedDescription(), LogLevel::error);
        resetIndicatorIfLatest(id);
        return;
    }
    if (dictations_.isLatest(id)) statusIndicatorViewModel_->updateState(StatusState::transcribing);
    const auto url = *result;
    log("Audio recorded: " + url.string(), LogLevel::info);
    // Transcription runs on a user-initiated background queue; the strong reference it holds is
    // handed back through releaseOnMain once the work is done.
    DispatchQueue::global(QoS::userInitiated)->async([self = shared_from_this(), id, url, timing]() mutable {
        self->transcribeInBackground(id, url, timing);
        releaseOnMain(std::move(self));
    });
}

void AppDelegate::transcribeInBackground(DictationLedger::Id id, const std::filesystem::path& url, Timing timing) {
    auto transcription = transcribe(id, url);
    timing.transcribed = std::chrono::steady_clock::now();
    DispatchQueue::main()->async([self = shared_from_this(), id, transcription = std::move(transcription), timing]() mutable {
        self->deliverTranscription(id, std::move(transcription), timing);
    });
}

// The preset and model file are checked again because the selection may have changed since the
// recording started; each failure keeps the recording and returns with failure set.
AppDelegate::Transcription AppDelegate::transcribe(DictationLedger::Id id, const std::filesystem::path& audioURL) {
    Transcription out;
    if (dictations_.isCancelled(id)) return out;
    const auto preset = env_.engine.selectedPreset();
    if (!preset) {
        log("Error: No model preset selected", LogLevel::error);
        out.failure = "No model preset selected";
        keepFailedRecording(id, audioURL, out);
        return out;
    }
    const auto [modelPath, exists] = modelFileExists(*preset);
    if (!exists) {
        log("Error: Model file not found at path: " + modelPath.string(), LogLevel::error);
        out.failure = "Model file not found at path: " + modelPath.string();
        keepFailedRecording(id, audioURL, out);
        return out;
    }
    const auto start = std::chrono::steady_clock::now();
    auto outcome = env_.engine.transcribe(audioURL.string(), modelPath.string(), preset->language().id());
    // Only the engine call is timed; the audio length is read from the file before the file is
    // deleted below.
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audioDuration = audioDurationOf(audioURL);
    if (outcome) {
        log("Transcription: " + *outcome, LogLevel::info);
    } else {
        log(outcome.error().logMessage(), LogLevel::error);
        out.failure = outcome.error().localizedDescription();
        keepFailedRecording(id, audioURL, out);
        // keepFailedRecording leaves failed unset when the dictation was cancelled meanwhile; the
        // run then goes on to delete the file and return an empty result, like an empty
        // transcription.
        if (out.failed) return out;
    }
    deleteTemporaryAudioFile(audioURL);
    out.result = TranscriptionResult(outcome ? *outcome : std::string(), preset->model().name(), duration, audioDuration);
    return out;
}

// Sets failed, which deliverTranscription reports, and fills either keptRecording or keepError,
// between which notifyTranscriptionFailed chooses.
void AppDelegate::keepFailedRecording(DictationLedger::Id id, const std::filesystem::path& url, Transcription& out) {
    // A cancelled dictation was thrown away by the user; its recording goes the usual way.
    if (dictations_.isCancelled(id)) return;
    out.failed = true;
    auto kept = failedRecordings_.keep(url);
    if (kept) {
        out.keptRecording = *kept;
        log("Recording of the failed transcription kept at: " + kept->string(), LogLevel::info);
    } else {
        out.keepError = kept.error();
        log("Could not keep the recording of the failed transcription: " + kept.error(), LogLevel::error);
    }
}

void AppDelegate::notifyTranscriptionFailed(const Transcription& transcription) {
    // For failure "No model preset selected" and a kept file at P the message reads "No model
    // preset selected. The recording was kept at P."
    std::string message = transcription.failure + ".";
    if (!transcription.keptRecording.empty())
        message += " The recording was kept at " + transcription.keptRecording.string() + ".";
    else
        message += " The recording could not be kept: " + transcription.keepError + ".";
    if (statusBarController_) statusBarController_->showNotification("Transcription failed", message);
}

void AppDelegate::deleteTemporaryAudioFile(const std::filesystem::path& url) {
    std::error_code ec;
    // remove returns false with no error code when nothing was there; both that case and a real
    // error are logged, the first with a fixed reason.
    if (!std::filesystem::remove(url, ec) || ec) {
        const std::string reason = ec ? ec.message() : "No such file or directory";
        log("Error deleting temporary audio file: " + reason, LogLevel::error);
    }
}

void AppDelegate::deliverTranscription(DictationLedger::Id id, Transcription transcription, Timing timing) {
    if (dictations_.isCancelled(id)) return;
    // A failed or empty transcription leaves nothing to insert; a failure is told to the user,
    // whose words are in the kept recording.
    if (transcription.failed || transcription.result.transcription().empty()) {
        if (transcription.failed) notifyTranscriptionFailed(transcription);
        else log("Nothing to insert: the transcription is empty", LogLevel::info);
        // Only the newest dictation returns the indicator to idle; an older one finishing late
        // leaves a newer recording's state alone.
        if (dictations_.isLatest(id)) statusIndicatorViewModel_->updateState(StatusState::none);
        return;
    }
    postProcessTranscription(id, std::move(transcription.result), timing);
}

// Counts user-perceived characters with ICU's root-locale character break iterator, so an e
// followed by a combining accent counts as 1 and empty text counts 0; if the iterator cannot be
// made, code points are counted instead.
std::size_t AppDelegate::characterCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
    it->setText(unicode);
    std::size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

void AppDelegate::postProcessTranscription(DictationLedger::Id id, TranscriptionResult result, Timing timing) {
    // A dictation cancelled by now never shows "Processing...".
    if (dictations_.isCancelled(id)) return;
    if (dictations_.isLatest(id)) statusIndicatorViewModel_->updateState(StatusState::postProcessing);
    DispatchQueue::global(QoS::userInitiated)->async([self = shared_from_this(), id, result = std::move(result), timing]() mutable {
        using Clock = std::chrono::steady_clock;
        const auto requestStart = Clock::now();
        std::string text = result.transcription();
        // Text under five characters is inserted as transcribed without a completion request; a
        // failed request falls back to the transcription as well.
        if (characterCount(text) >= 5) {
            if (auto completed = self->env_.engine.complete(result)) {
                text = *completed;
            } else {
                self->log("Error processing completion: " + completed.error().localizedDescription(), LogLevel::error);
                text = result.transcription();
            }
        }
        const auto requestEnd = Clock::now();
        // The reference moves on with the hop: none is left to be dropped on this thread.
        DispatchQueue::main()->async([self = std::move(self), id, text = std::move(text), timing, requestStart, requestEnd] {
            // The dictation may have been cancelled while the completion request ran; then nothing
            // is inserted and the indicator is left as the cancel set it.
            if (self->dictations_.isCancelled(id)) return;
            const auto insertStart = Clock::now();
            if (text.empty()) self->log("Nothing to insert: the completion answer is empty", LogLevel::info);
            else self->env_.engine.insertText(text);
            if (self->dictations_.isLatest(id)) self->statusIndicatorViewModel_->updateState(StatusState::none);
            // The timing line is written only when the stop stamp was set; a default time point
            // means it was not.
            if (timing.stopRequested != Clock::time_point{}) {
                auto ms = [](auto from, auto to) {
                    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
                };
                // The machine's monotonic clock in ms to the microsecond, comparable across processes.
                auto clock = [](Clock::time_point t) {
                    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
                    // Adding 1000 before dropping the first digit pads the fraction to three
                    // digits: 1000005 us gives "1000.005".
                    return std::to_string(us / 1000) + "." + std::to_string(1000 + us % 1000).substr(1);
                };
                const auto now = Clock::now();
                // Where the wait after the stop went; the main-queue hops count with the step after them.
                self->log("Dictation timing (ms): stop+convert " + ms(timing.stopRequested, timing.fileArrived) +
                              ", transcription " + ms(timing.fileArrived, timing.transcribed) + ", completion request " +
                              ms(requestStart, requestEnd) + ", insertion " + ms(insertStart, now) + ", total " +
                              ms(timing.stopRequested, now) + "; monotonic clock at stop " +
                              clock(timing.stopRequested) + ", at insertion " + clock(insertStart),
                          LogLevel::info);
            }
        });
    });
}

// Does nothing while the indicator is idle; otherwise the current dictation is marked cancelled
// first, so each later step of it returns early, and a running recorder is stopped with its file
// only deleted.
void AppDelegate::cancelOperation() {
    if (statusIndicatorViewModel_->currentState.get() == StatusState::none) return;
    dictations_.cancelCurrent();
    if (env_.recorder.isRecording()) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        env_.recorder.stopRecorder([weak](std::expected<std::filesystem::path, Error> result) {
            if (auto self = weak.lock()) self->discardCancelledRecording(std::move(result));
        });
    }
    if (statusBarController_) statusBarController_->setIsRecording(false);
    statusIndicatorViewModel_->updateState(StatusState::none);
}

void AppDelegate::discardCancelledRecording(std::expected<std::filesystem::path, Error> result) {
    // A failed stop leaves no file to delete.
    if (!result) return;
    log("Audio recorded: " + result->string(), LogLevel::info);
    deleteTemporaryAudioFile(*result);
}

}  // namespace zd
