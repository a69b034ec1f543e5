#include "dictation/dictation_controller.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>

#include "engine/audio_recorder_error.h"
#include "engine/transcription_error.h"
#include "platform/file_system.h"
#include "runtime/dispatch_queue.h"
#include "service/api_error.h"

namespace zd {

namespace {

constexpr const char* kModelMissing =
    "The AI Model is missing. Please reconfigure the language, and the Model will be downloaded automatically.";

// Where kept recordings are, each with its text when it has one: "/f/a.wav, and its text at
// /f/a.txt" for one, a list for several.
std::string describeKept(const std::vector<std::filesystem::path>& kept) {
    auto textOf = [](const std::filesystem::path& audio) {
        std::error_code ec;
        const auto text = FailedRecordings::transcriptOf(audio);
        return std::filesystem::is_regular_file(text, ec) ? text : std::filesystem::path();
    };
    if (kept.size() == 1) {
        const auto text = textOf(kept.front());
        return "What was recorded is kept at " + kept.front().string() +
               (text.empty() ? std::string() : ", and its text at " + text.string()) + ".";
    }
    std::string list;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) list += i + 1 == kept.size() ? " and " : ", ";
        list += kept[i].string();
        if (const auto text = textOf(kept[i]); !text.empty()) list += " (its text: " + text.string() + ")";
    }
    return "They are kept at " + list + ".";
}

}  // namespace

std::shared_ptr<DictationController> DictationController::make(Collaborators collaborators,
                                                               std::shared_ptr<const void> owner,
                                                               const OnProcessEnd& onProcessEnd) {
    std::shared_ptr<DictationController> controller(new DictationController(collaborators, std::move(owner)));
    // SIGTERM and the other ends of the process keep what the dictations in hand have so far.
    if (onProcessEnd)
        onProcessEnd([weak = std::weak_ptr<DictationController>(controller)] {
            if (auto self = weak.lock()) self->keepUnfinishedDictations();
        });
    controller->c_.recorder.setStartFollowUpHandler([weak = std::weak_ptr<DictationController>(controller)](
                                                        DictationRecorder::StartFollowUp followUp) {
        if (auto self = weak.lock()) self->handleStartFollowUp(std::move(followUp));
    });
    return controller;
}

DictationController::DictationController(Collaborators collaborators, std::shared_ptr<const void> owner)
    : c_(collaborators), owner_(std::move(owner)) {}

// Dictations still in hand when the controller goes (the program quits) are kept, not lost.
DictationController::~DictationController() { keepUnfinishedDictations(); }

void DictationController::log(const std::string& message, LogLevel level) {
    c_.logger.log(message, level);
}

void DictationController::setReady(bool ready) {
    ready_ = ready;
    if (!ready) return;
    // Kept recordings older than a week go even when no transcription fails again.
    c_.failedRecordings.prune();
    tellAboutInterruptedDictations();
    keepUnfinishedRecordings();
}

void DictationController::keepUnfinishedRecordings() {
    if (lookedForUnfinishedRecordings_) return;
    lookedForUnfinishedRecordings_ = true;
    std::weak_ptr<DictationController> weak = weak_from_this();
    DispatchQueue::global()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto kept = self->c_.recorder.keepUnfinishedRecordings();
        // With what an earlier start kept and was ended before telling.
        for (auto& path : self->c_.failedRecordings.unfinishedToTell())
            if (std::ranges::find(kept, path) == kept.end()) kept.push_back(std::move(path));
        if (kept.empty()) return;
        DispatchQueue::main()->async([weak, kept = std::move(kept)] {
            auto self = weak.lock();
            if (!self) return;
            // Told once: the files are out of the temporary and data folders now.
            const auto where = kept.size() == 1 ? kept.front() : kept.front().parent_path();
            self->c_.notifier.notify({"Unfinished recording kept",
                                      std::string(kept.size() == 1 ? "A dictation was" : "Dictations were") +
                                          " not finished when the program last ended. " + describeKept(kept),
                                      where});
            // Only now is it told: an end before this tells it at the next start.
            DispatchQueue::global()->async([weak, kept] {
                if (auto self = weak.lock()) self->c_.failedRecordings.markTold(kept);
            });
        });
    });
}

void DictationController::tellAboutInterruptedDictations() {
    if (toldAboutInterrupted_) return;
    toldAboutInterrupted_ = true;
    const auto kept = c_.failedRecordings.takeInterrupted();
    if (kept.empty()) return;
    const auto where = kept.size() == 1 ? kept.front() : c_.failedRecordings.folder();
    c_.notifier.notify({"Dictation kept",
                        std::string(kept.size() == 1 ? "A dictation was" : "Dictations were") +
                            " not finished when the program ended. " + describeKept(kept),
                        where});
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void DictationController::toggleRecording() {
    wantRecording_ = !wantRecording_;
    reconcile();
}

void DictationController::startRecording() {
    if (phase_ == Phase::recording) {
        log("Already recording. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    wantRecording_ = true;
    reconcile();
}

void DictationController::stopRecording() {
    wantRecording_ = false;
    reconcile();
}

void DictationController::reconcile() {
    switch (phase_) {
        case Phase::idle:
            if (!wantRecording_) return;
            // Two dictations in hand: the start waits until one of them is done, unless a later
            // press takes it back.
            if (processing_ && !waiting_.empty()) {
                if (!loggedBusy_)
                    log("Busy: a dictation is waiting behind the one being processed. The recording starts when it "
                        "is done.",
                        LogLevel::info);
                loggedBusy_ = true;
                return;
            }
            beginStart();
            return;
        case Phase::recording:
            if (!wantRecording_) stop();
            return;
        case Phase::starting:
        case Phase::stopping:
            return;  // the last press is acted on when the recorder is done
    }
}

std::pair<std::filesystem::path, bool> DictationController::modelFileExists(const ModelPreset& preset) {
    const auto location = c_.presets.modelLocation(preset);
    std::error_code ec;
    return {location, !location.empty() && std::filesystem::is_regular_file(location, ec)};
}

void DictationController::beginStart() {
    // Whatever refuses the start, the press is spent.
    wantRecording_ = false;
    loggedBusy_ = false;
    // Without the application set-up (before it, or after a logout undid it) there is no hotkey,
    // menu or Escape to stop a recording: a start that arrives then is refused.
    if (!ready_) {
        log("Not set up. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    const auto preset = c_.presets.selectedPreset();
    if (!preset) {
        c_.indicator.showModelSetup(selectLanguageMessage);
        return;
    }
    const auto [location, exists] = modelFileExists(*preset);
    if (!exists) {
        c_.indicator.showModelSetup(kModelMissing);
        return;
    }
    c_.transcriber.preloadModel(location.string());
    if (c_.recorder.isRecording()) {
        log("Already recording. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    if (!c_.permissions.checkAndPromptAccessibility()) {
        log("Accessibility permissions denied. Ignoring startRecording call.", LogLevel::error);
        return;
    }
    wantRecording_ = true;
    phase_ = Phase::starting;
    // The dictation keeps this preset to its end, whatever the user selects meanwhile.
    recordingPreset_ = preset;
    std::weak_ptr<DictationController> weak = weak_from_this();
    c_.permissions.checkAndPromptMicrophone([weak](bool granted) {
        if (auto self = weak.lock()) self->handleMicrophonePermissionResult(granted);
    });
}

void DictationController::handleMicrophonePermissionResult(bool granted) {
    if (!granted) {
        log("Microphone access denied. Ignoring startRecording call.", LogLevel::error);
        DispatchQueue::main()->async([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->phase_ == Phase::starting) {
                self->phase_ = Phase::idle;
                self->wantRecording_ = false;
            }
        });
        return;
    }
    beginRecordingOnMain();
}

void DictationController::beginRecordingOnMain() {
    std::weak_ptr<DictationController> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->beginRecording();
    });
}

void DictationController::beginRecording() {
    if (phase_ != Phase::starting) return;
    phase_ = Phase::idle;
    // A logout may have come between the start and this turn of the main queue.
    if (!ready_) {
        log("Not set up. Ignoring startRecording call.", LogLevel::info);
        wantRecording_ = false;
        return;
    }
    const auto id = dictations_.begin();
    auto started = c_.recorder.startRecording();
    if (!started) {
        // Nothing records: neither the tray nor the indicator may claim otherwise.
        wantRecording_ = false;
        const auto reason = started.error().userMessage();
        log("Could not start recording: " + reason, LogLevel::error);
        resetIndicatorIfLatest(id);
        c_.notifier.notify({"Recording could not start", reason, {}});
        return;
    }
    phase_ = Phase::recording;
    c_.indicator.showRecording(true);
    c_.indicator.showState(StatusState::recording);
    if (started->notice) c_.notifier.notify({"Recording", *started->notice, {}, true});
    // A press that came while the recording started may already have asked for the stop.
    reconcile();
}

void DictationController::handleStartFollowUp(DictationRecorder::StartFollowUp followUp) {
    // Only the recording that is running: once the stop was asked for, the stop reports a failed
    // start itself.
    if (phase_ != Phase::recording) return;
    if (followUp.failure) {
        phase_ = Phase::idle;
        wantRecording_ = false;
        c_.indicator.showRecording(false);
        const auto reason = followUp.failure->userMessage();
        log("Could not start recording: " + reason, LogLevel::error);
        resetIndicatorIfLatest(dictations_.current());
        c_.notifier.notify({"Recording could not start", reason, {}});
        return;
    }
    if (followUp.notice) c_.notifier.notify({"Recording", *followUp.notice, {}, true});
}

void DictationController::stop() {
    phase_ = Phase::stopping;
    c_.indicator.showRecording(false);
    const auto id = dictations_.current();
    std::weak_ptr<DictationController> weak = weak_from_this();
    Timing timing{.stopRequested = std::chrono::steady_clock::now()};
    c_.recorder.stopRecording([weak, id, timing](DictationRecorder::StopResult result) mutable {
        // The recorder calls back on a thread of its own; the road goes on on the main thread.
        DispatchQueue::main()->async([weak, id, timing, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->handleRecordingFinished(id, std::move(result), timing);
        });
    });
}

void DictationController::resetIndicatorIfLatest(DictationLedger::Id id) {
    if (dictations_.isLatest(id)) c_.indicator.showState(StatusState::none);
}

void DictationController::handleRecordingFinished(DictationLedger::Id id, DictationRecorder::StopResult result,
                                                  Timing timing) {
    timing.fileArrived = std::chrono::steady_clock::now();
    phase_ = Phase::idle;
    if (dictations_.isCancelled(id)) {
        discardCancelledRecording(std::move(result));
    } else if (!result) {
        // The recorder could not finish: the indicator must not stay in the recording state, and
        // what was recorded is kept for the user.
        const auto& failure = result.error();
        const auto reason = failure.error.userMessage();
        log("Recording failed: " + reason, LogLevel::error);
        resetIndicatorIfLatest(id);
        // A full disk is no fault of the microphone: its own text says which disk and what to do.
        const auto* recorderError = failure.error.as<AudioRecorderError>();
        const Error* cause = recorderError && recorderError->underlying() ? recorderError->underlying() : &failure.error;
        const bool noSpace = FileSystem::isNoSpace(*cause);
        // Nor is a folder that refuses writing: its own text names the folder.
        const bool unwritable = FileSystem::isUnwritableFolder(*cause);
        DictationNotifier::Notice notice{
            "Recording failed",
            noSpace      ? "The disk is full, so the recording could not be saved. " + cause->userMessage()
            : unwritable ? "The recording could not be saved. " + cause->userMessage()
                         : reason + ".",
            {}};
        if (!failure.audio.empty()) {
            auto kept = c_.failedRecordings.keep(failure.audio);
            notice.location = kept ? *kept : failure.audio;
            if (!kept) log("Could not keep the recording: " + kept.error(), LogLevel::error);
            notice.body += " The recording was kept at " + notice.location.string() + ".";
            if (!noSpace && !unwritable) notice.body += std::string(" ") + recordingFailedNext;
        }
        c_.notifier.notify(notice);
    } else {
        if (dictations_.isLatest(id)) c_.indicator.showState(StatusState::transcribing);
        log("Audio recorded: " + result->file.string(), LogLevel::info);
        if (result->cutShort) {
            c_.notifier.notify({"Recording cut short",
                                *result->cutShort + ". What was recorded until then is being transcribed.", {}});
        }
        if (result->inputMoved) {
            c_.notifier.notify({"Microphone changed during the recording", *result->inputMoved + ". " + inputMovedNext,
                                {}, true});
        }
        {
            std::lock_guard lock(unfinishedMutex_);
            unfinished_[id] = Unfinished{result->file, {}};
        }
        Recording recording{id, result->file, timing, recordingPreset_};
        if (processing_) waiting_.push_back(std::move(recording));
        else process(std::move(recording));
    }
    reconcile();
}

void DictationController::discardCancelledRecording(DictationRecorder::StopResult result) {
    if (!result) return;
    log("Audio recorded: " + result->file.string(), LogLevel::info);
    deleteTemporaryAudioFile(result->file);
}

void DictationController::process(Recording recording) {
    processing_ = recording.id;
    {
        // Counted from now: the program's end waits for a transcription that has not begun yet too.
        std::lock_guard lock(unfinishedMutex_);
        ++transcribing_;
    }
    DispatchQueue::global()->async([self = shared_from_this(), recording = std::move(recording)] {
        self->transcribeInBackground(recording);
    });
}

void DictationController::forget(DictationLedger::Id id) {
    std::filesystem::path audio;
    {
        std::lock_guard lock(unfinishedMutex_);
        if (auto it = unfinished_.find(id); it != unfinished_.end()) {
            audio = it->second.audio;
            unfinished_.erase(it);
        }
    }
    if (audio.empty()) return;
    deleteTemporaryAudioFile(audio);
    std::error_code ec;
    std::filesystem::remove(FailedRecordings::transcriptOf(audio), ec);
}

void DictationController::stopTranscription(DictationLedger::Id id) {
    std::lock_guard lock(unfinishedMutex_);
    if (auto it = unfinished_.find(id); it != unfinished_.end()) it->second.stop->store(true);
}

void DictationController::noteText(DictationLedger::Id id, const std::string& text) {
    std::lock_guard lock(unfinishedMutex_);
    auto it = unfinished_.find(id);
    if (it == unfinished_.end()) return;
    it->second.text = text;
    // Beside the audio at once: a killed run leaves both for the next start to keep.
    if (!it->second.audio.empty()) {
        if (auto written = FailedRecordings::writeTranscript(it->second.audio, text); !written)
            log("Could not write the transcript beside the recording: " + written.error(), LogLevel::error);
    }
}

void DictationController::finish(DictationLedger::Id id) {
    forget(id);
    next(id);
}

void DictationController::next(DictationLedger::Id id) {
    if (processing_ == id) processing_.reset();
    if (!processing_ && !waiting_.empty()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        process(std::move(next));
    }
    reconcile();
}

// ---------------------------------------------------------------------------------------------
// Transcription

void DictationController::transcribeInBackground(Recording recording) {
    auto transcription = transcribe(recording);
    auto timing = recording.timing;
    timing.transcribed = std::chrono::steady_clock::now();
    std::string languageCode = recording.preset ? recording.preset->language().id() : std::string();
    DispatchQueue::main()->async([self = shared_from_this(), id = recording.id, transcription = std::move(transcription),
                                  timing, languageCode = std::move(languageCode)]() mutable {
        self->deliverTranscription(id, std::move(transcription), timing, std::move(languageCode));
    });
    // Last: the program's end waits for this, and the main queue must still be there for the post.
    {
        std::lock_guard lock(unfinishedMutex_);
        --transcribing_;
    }
    transcriptionEnded_.notify_all();
}

DictationController::Transcription DictationController::transcribe(const Recording& recording) {
    Transcription out;
    const auto id = recording.id;
    const auto& audioURL = recording.file;
    if (dictations_.isCancelled(id)) return out;
    if (ending_) {
        out.stopped = true;
        return out;
    }
    const auto& preset = recording.preset;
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
    std::shared_ptr<std::atomic<bool>> stop;
    {
        std::lock_guard lock(unfinishedMutex_);
        if (auto it = unfinished_.find(id); it != unfinished_.end()) stop = it->second.stop;
    }
    if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
    // Asked at every step of the engine: two atomic loads.
    const StopRequest stopRequest = [stop, this] {
        return stop->load(std::memory_order_relaxed) || ending_.load(std::memory_order_relaxed);
    };
    const auto start = std::chrono::steady_clock::now();
    auto outcome = c_.transcriber.transcribe(audioURL.string(), modelPath.string(), preset->language().id(), stopRequest);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome && outcome.error().code() == TranscriptionError::stopped) {
        log(std::string("Transcription stopped: ") + (ending_ ? "the program is ending" : "the dictation was cancelled"),
            LogLevel::info);
        out.stopped = true;
        return out;
    }
    const double audioDuration = c_.transcriber.audioDuration(audioURL.string());
    if (outcome) {
        // Its length only: what the user said is never written to the log.
        log("Transcription: " + std::to_string(outcome->size()) + " bytes", LogLevel::info);
        // Ready to be kept should the program end before it reaches the cursor.
        noteText(id, *outcome);
    } else {
        log(outcome.error().logMessage(), LogLevel::error);
        out.failure = outcome.error().userMessage();
        keepFailedRecording(id, audioURL, out);
        if (out.failed) return out;
    }
    // The recording goes when the dictation is done.
    out.result = TranscriptionResult(outcome ? *outcome : std::string(), preset->model().name(), duration, audioDuration);
    return out;
}

void DictationController::keepFailedRecording(DictationLedger::Id id, const std::filesystem::path& url,
                                              Transcription& out) {
    // A cancelled dictation was thrown away by the user; its recording goes the usual way.
    if (dictations_.isCancelled(id)) return;
    out.failed = true;
    auto kept = c_.failedRecordings.keep(url);
    if (kept) {
        out.keptRecording = *kept;
        log("Recording of the failed transcription kept at: " + kept->string(), LogLevel::info);
    } else {
        // It stays where it is, and the user is told where that is.
        out.keepError = kept.error();
        out.leftAt = url;
        log("Could not keep the recording of the failed transcription: " + kept.error(), LogLevel::error);
    }
    std::lock_guard lock(unfinishedMutex_);
    if (auto it = unfinished_.find(id); it != unfinished_.end()) it->second.audio.clear();
}

void DictationController::notifyTranscriptionFailed(const Transcription& transcription) {
    std::string message = transcription.failure + ".";
    if (!transcription.keptRecording.empty())
        message += " The recording was kept at " + transcription.keptRecording.string() + ".";
    else
        message += " The recording could not be moved to the failed recordings (" + transcription.keepError +
                   "); it is at " + transcription.leftAt.string() + ".";
    message += std::string(" ") + transcriptionFailedNext;
    c_.notifier.notify({"Transcription failed", message,
                        transcription.keptRecording.empty() ? transcription.leftAt : transcription.keptRecording});
}

void DictationController::deleteTemporaryAudioFile(const std::filesystem::path& url) {
    std::error_code ec;
    if (!std::filesystem::remove(url, ec) || ec) {
        const std::string reason = ec ? ec.message() : "No such file or directory";
        log("Error deleting temporary audio file: " + reason, LogLevel::error);
    }
}

void DictationController::deliverTranscription(DictationLedger::Id id, Transcription transcription, Timing timing,
                                               std::string languageCode) {
    if (dictations_.isCancelled(id)) {
        finish(id);
        return;
    }
    // Stopped by the program's end: what the dictation has stays to be kept.
    if (transcription.stopped) return;
    // A failed or empty transcription leaves nothing to insert; a failure is told to the user,
    // whose words are in the kept recording.
    if (transcription.failed) {
        notifyTranscriptionFailed(transcription);
        resetIndicatorIfLatest(id);
        finish(id);
        return;
    }
    if (transcription.result.transcription().empty()) {
        log("Nothing to insert: the transcription is empty", LogLevel::info);
        resetIndicatorIfLatest(id);
        keepUndelivered(id, {"No words recognised",
                             "No words were recognised in the recording, so nothing was pasted.", {}},
                        recordingFailedNext);
        next(id);
        return;
    }
    postProcessTranscription(id, std::move(transcription.result), timing, std::move(languageCode));
}

std::size_t DictationController::characterCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
    it->setText(unicode);
    std::size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Completion and insertion

void DictationController::postProcessTranscription(DictationLedger::Id id, TranscriptionResult result, Timing timing,
                                                   std::string languageCode) {
    // A dictation cancelled by now never shows "Processing...".
    if (dictations_.isCancelled(id)) {
        finish(id);
        return;
    }
    if (dictations_.isLatest(id)) c_.indicator.showState(StatusState::postProcessing);
    const bool asksService = characterCount(result.transcription()) >= 5;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    if (asksService) {
        // A service that is slow or silent is said on the indicator while the user waits.
        std::weak_ptr<DictationController> weak = weak_from_this();
        DispatchQueue::main()->asyncAfter(serviceWaitShownAfter, [weak, id, answered] {
            auto self = weak.lock();
            if (!self || answered->load() || !self->dictations_.isLatest(id) || self->dictations_.isCancelled(id)) return;
            if (self->c_.indicator.state() == StatusState::postProcessing) self->c_.indicator.showWaitingForService();
        });
    }
    DispatchQueue::global()
        ->async([self = shared_from_this(), id, result = std::move(result), timing, asksService, answered,
                 languageCode = std::move(languageCode)]() mutable {
            using Clock = std::chrono::steady_clock;
            const auto requestStart = Clock::now();
            std::string text = result.transcription();
            std::optional<DictationNotifier::Notice> fallback;
            if (asksService) {
                auto completed = self->c_.completer.complete(result, languageCode);
                answered->store(true);
                if (completed) {
                    text = *completed;
                } else {
                    self->log("Error processing completion: " + completed.error().userMessage(), LogLevel::error);
                    text = result.transcription();
                    fallback = serviceFallbackNotice(completed.error());
                }
            }
            const auto requestEnd = Clock::now();
            DispatchQueue::main()->async([self = std::move(self), id, text = std::move(text), timing, requestStart,
                                          requestEnd, fallback = std::move(fallback)] {
                if (fallback && !self->dictations_.isCancelled(id) && !text.empty()) self->c_.notifier.notify(*fallback);
                self->insert(id, text, timing, requestStart, requestEnd);
            });
        });
}

std::optional<DictationNotifier::Notice> DictationController::serviceFallbackNotice(const Error& error) {
    // A refused session ends in a logout, which tells the user itself.
    if (const auto* api = error.as<APIError>(); api && api->kind() == APIError::Kind::authenticationFailed)
        return std::nullopt;
    const auto* api = error.as<APIError>();
    const bool unanswered = error.as<URLError>() || (api && api->kind() == APIError::Kind::noNetworkConnection);
    DictationNotifier::Notice notice;
    notice.title = "Text inserted as transcribed";
    notice.body = unanswered ? std::string("The service did not answer, so your words were inserted as they were "
                                           "transcribed, without its corrections. ") + serviceFallbackNext
                             : "The service could not correct the text (" + error.userMessage() +
                                   "), so your words were inserted as they were transcribed. Each dictation asks "
                                   "the service again; if this keeps happening, try again later.";
    notice.informational = true;
    return notice;
}

void DictationController::insert(DictationLedger::Id id, const std::string& text, Timing timing,
                                 std::chrono::steady_clock::time_point requestStart,
                                 std::chrono::steady_clock::time_point requestEnd) {
    using Clock = std::chrono::steady_clock;
    if (dictations_.isCancelled(id)) {
        finish(id);
        return;
    }
    if (text.empty()) {
        log("Nothing to insert: the completion answer is empty", LogLevel::info);
        resetIndicatorIfLatest(id);
        keepUndelivered(id, {"No text from the service",
                             "The service returned no text for this dictation, so nothing was pasted.", {}});
        next(id);
        return;
    }
    const auto insertStart = Clock::now();
    // Until the insertion has ended, the text being inserted is what the program's end keeps.
    noteText(id, text);
    std::weak_ptr<DictationController> weak = weak_from_this();
    c_.inserter.insertText(text, [weak, id](TextInserter::Outcome outcome) {
        if (auto self = weak.lock()) self->deliveryEnded(id, std::move(outcome));
    });
    resetIndicatorIfLatest(id);
    next(id);
    if (timing.stopRequested == Clock::time_point{}) return;
    auto ms = [](auto from, auto to) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
    };
    // The machine's monotonic clock in ms to the microsecond, comparable across processes.
    auto clock = [](Clock::time_point t) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
        return std::to_string(us / 1000) + "." + std::to_string(1000 + us % 1000).substr(1);
    };
    const auto now = Clock::now();
    // Where the wait after the stop went; the main-queue hops count with the step after them.
    log("Dictation timing (ms): stop+convert " + ms(timing.stopRequested, timing.fileArrived) + ", transcription " +
            ms(timing.fileArrived, timing.transcribed) + ", completion request " + ms(requestStart, requestEnd) +
            ", insertion " + ms(insertStart, now) + ", total " + ms(timing.stopRequested, now) +
            "; monotonic clock at stop " + clock(timing.stopRequested) + ", at insertion " + clock(insertStart),
        LogLevel::info);
}

void DictationController::deliveryEnded(DictationLedger::Id id, TextInserter::Outcome outcome) {
    using Kind = TextInserter::Outcome::Kind;
    // The user's earlier clipboard that could not come back is told with the outcome.
    const std::string clipboardNote = outcome.clipboardNote.empty() ? std::string() : " " + outcome.clipboardNote;
    switch (outcome.kind) {
        case Kind::inserted:
            forget(id);
            if (!clipboardNote.empty()) {
                log("Earlier clipboard not put back: " + outcome.clipboardNote, LogLevel::error);
                c_.notifier.notify({"Clipboard not restored", outcome.clipboardNote, {}});
            }
            return;
        case Kind::leftOnClipboard: {
            // The user has the text and is told how to paste it.
            forget(id);
            log("Insertion not delivered, the text is on the clipboard: " + outcome.reason, LogLevel::error);
            const std::string keys = outcome.pasteKeys.empty() ? std::string("Ctrl+V") : outcome.pasteKeys;
            c_.notifier.notify({"Text not pasted",
                                "The dictated text is on the clipboard: paste it with " + keys + ". " + outcome.reason +
                                    clipboardNote,
                                {}});
            return;
        }
        case Kind::notInserted:
            log("Insertion not delivered: " + outcome.reason, LogLevel::error);
            keepUndelivered(id, {"Text not pasted",
                                 "The dictated text could not be pasted. " + outcome.reason + clipboardNote, {}});
            return;
        case Kind::unconfirmed:
            log("Insertion not confirmed: " + outcome.reason, LogLevel::error);
            keepUndelivered(id, {"Text may not have been pasted",
                                 "The paste keys were sent, but the text is not known to have arrived. " +
                                     outcome.reason + clipboardNote,
                                 {}});
            return;
    }
}

void DictationController::keepUndelivered(DictationLedger::Id id, DictationNotifier::Notice notice,
                                          const std::string& next) {
    std::filesystem::path audio;
    std::string text;
    {
        std::lock_guard lock(unfinishedMutex_);
        auto it = unfinished_.find(id);
        if (it == unfinished_.end()) return;
        audio = it->second.audio;
        text = it->second.text;
        unfinished_.erase(it);
    }
    if (audio.empty()) {
        c_.notifier.notify(std::move(notice));
        return;
    }
    if (!notice.body.empty() && notice.body.back() != '.') notice.body += '.';
    auto kept = c_.failedRecordings.keep(audio, text);
    if (kept) {
        log("Undelivered dictation kept at: " + kept->string(), LogLevel::info);
        notice.body += " " + describeKept({*kept});
        notice.location = *kept;
    } else {
        // It stays where it is, its text beside it, and the user is told where that is.
        log("Could not keep the undelivered dictation: " + kept.error(), LogLevel::error);
        notice.body += " It could not be moved to the failed recordings (" + kept.error() + "); it is at " +
                       audio.string() + ".";
        notice.location = audio;
    }
    if (!next.empty()) notice.body += " " + next;
    c_.notifier.notify(std::move(notice));
}

// ---------------------------------------------------------------------------------------------
// Cancel and logout

void DictationController::cancelOperation() {
    if (c_.indicator.state() == StatusState::none) return;
    dictations_.cancelCurrent();
    // Its transcription, when it is the one running, stops at the engine's next step.
    stopTranscription(dictations_.current());
    wantRecording_ = false;
    // The recording's file is thrown away when it arrives.
    if (phase_ == Phase::recording) stop();
    c_.indicator.showRecording(false);
    c_.indicator.showState(StatusState::none);
}

void DictationController::handleUserLoggedOut() {
    ready_ = false;
    wantRecording_ = false;
    if (phase_ != Phase::recording) return;
    dictations_.cancelCurrent();
    stop();
    c_.indicator.showState(StatusState::none);
}

void DictationController::prepareForTermination(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    ending_ = true;
    {
        std::unique_lock lock(unfinishedMutex_);
        for (auto& [id, unfinished] : unfinished_) unfinished.stop->store(true);
        if (!transcriptionEnded_.wait_until(lock, deadline, [this] { return transcribing_ == 0; }))
            log("The program ends while a transcription is still running", LogLevel::error);
    }
    // A model still loading for the next dictation is waited for as well.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    c_.transcriber.waitUntilIdle(std::max(left, std::chrono::milliseconds(0)));
    c_.recorder.keepRecordingForTermination();
    keepUnfinishedDictations();
}

void DictationController::keepUnfinishedDictations() {
    std::vector<std::filesystem::path> kept;
    std::lock_guard lock(unfinishedMutex_);
    for (auto& [id, unfinished] : unfinished_) {
        if (dictations_.isCancelled(id) || unfinished.audio.empty()) continue;
        auto moved = c_.failedRecordings.keep(unfinished.audio, unfinished.text);
        if (!moved) {
            log("Could not keep an unfinished dictation: " + moved.error(), LogLevel::error);
            continue;
        }
        log("Unfinished dictation kept at: " + moved->string(), LogLevel::info);
        unfinished.audio.clear();
        kept.push_back(*moved);
    }
    c_.failedRecordings.noteInterrupted(kept);
}

}  // namespace zd
