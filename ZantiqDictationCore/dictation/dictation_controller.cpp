#include "dictation/dictation_controller.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>

#include "dictation/dictation_notices.h"
#include "engine/transcription_error.h"
#include "runtime/task_queue.h"

namespace zd {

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
    // What an earlier run left beyond the newest few kept recordings goes even when no
    // transcription fails again.
    c_.failedRecordings.prune();
    tellAboutInterruptedDictations();
    keepUnfinishedRecordings();
}

void DictationController::keepUnfinishedRecordings() {
    if (lookedForUnfinishedRecordings_) return;
    lookedForUnfinishedRecordings_ = true;
    std::weak_ptr<DictationController> weak = weak_from_this();
    TaskQueue::workerPool()->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto kept = self->c_.recorder.keepUnfinishedRecordings();
        // With what an earlier start kept and was ended before telling.
        for (auto& path : self->c_.failedRecordings.unfinishedToTell())
            if (std::ranges::find(kept, path) == kept.end()) kept.push_back(std::move(path));
        if (kept.empty()) return;
        TaskQueue::mainLoop()->post([weak, kept = std::move(kept)] {
            auto self = weak.lock();
            if (!self) return;
            // Told once: the files are out of the temporary and data folders now.
            self->c_.notifier.notify(DictationNotices::unfinishedKept(self->c_.failedRecordings, kept));
            // Only now is it told: an end before this tells it at the next start.
            TaskQueue::workerPool()->post([weak, kept] {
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
    c_.notifier.notify(DictationNotices::interruptedKept(c_.failedRecordings, kept));
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void DictationController::toggleRecording() {
    presses_.toggle();
    reconcile();
}

void DictationController::startRecording() {
    if (!presses_.askStart()) {
        log("Already recording. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    reconcile();
}

void DictationController::stopRecording() {
    presses_.askStop();
    reconcile();
}

void DictationController::reconcile() {
    switch (presses_.decide(queue_.full())) {
        case PressFollower::Action::none:
            return;
        case PressFollower::Action::waitForQueue:
            log("Busy: a dictation is waiting behind the one being processed. The recording starts when it is done.",
                LogLevel::info);
            return;
        case PressFollower::Action::start:
            beginStart();
            return;
        case PressFollower::Action::stop:
            stop();
            return;
    }
}

std::pair<std::filesystem::path, bool> DictationController::modelFileExists(const ModelPreset& preset) {
    const auto location = c_.presets.modelLocation(preset);
    std::error_code ec;
    return {location, !location.empty() && std::filesystem::is_regular_file(location, ec)};
}

void DictationController::beginStart() {
    // Whatever refuses the start, the press is spent: the user presses again to ask once more.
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
        c_.indicator.showModelSetup(DictationNotices::modelMissingMessage);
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
    presses_.startBegins();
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
        TaskQueue::mainLoop()->post([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->presses_.phase() == PressFollower::Phase::starting)
                self->presses_.startFailed();
        });
        return;
    }
    beginRecordingOnMain();
}

void DictationController::beginRecordingOnMain() {
    std::weak_ptr<DictationController> weak = weak_from_this();
    TaskQueue::mainLoop()->post([weak] {
        if (auto self = weak.lock()) self->beginRecording();
    });
}

void DictationController::beginRecording() {
    if (presses_.phase() != PressFollower::Phase::starting) return;
    // A logout may have come between the start and this turn of the main queue.
    if (!ready_) {
        log("Not set up. Ignoring startRecording call.", LogLevel::info);
        presses_.startFailed();
        return;
    }
    const auto id = dictations_.begin();
    auto started = c_.recorder.startRecording();
    if (!started) {
        // Nothing records: neither the tray nor the indicator may claim otherwise.
        presses_.startFailed();
        const auto reason = started.error().userMessage();
        log("Could not start recording: " + reason, LogLevel::error);
        resetIndicatorIfLatest(id);
        c_.notifier.notify({"Recording could not start", reason, {}});
        return;
    }
    presses_.recordingBegins();
    c_.indicator.showRecording(true);
    c_.indicator.showState(StatusState::recording);
    microphoneAwaited_.reset();
    std::weak_ptr<DictationController> weak = weak_from_this();
    TaskQueue::mainLoop()->postAfter(microphoneWaitShownAfter, [weak, id] {
        auto self = weak.lock();
        if (!self || !self->dictations_.isLatest(id) || self->dictations_.isCancelled(id)) return;
        if (self->presses_.phase() != PressFollower::Phase::recording || self->c_.recorder.soundArrived()) return;
        self->log("The microphone has delivered no sound since the hotkey; waiting for it.", LogLevel::error);
        self->microphoneAwaited_ = id;
        self->c_.indicator.showWaitingForMicrophone();
    });
    if (started->notice) c_.notifier.notify({"Recording", *started->notice, {}, true});
    // A press that came while the recording started may already have asked for the stop.
    reconcile();
}

void DictationController::handleStartFollowUp(DictationRecorder::StartFollowUp followUp) {
    // Only the recording that is running: once the stop was asked for, the stop reports a failed
    // start itself.
    if (presses_.phase() != PressFollower::Phase::recording) return;
    if (followUp.failure) {
        presses_.startFailed();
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
    presses_.stopBegins();
    c_.indicator.showRecording(false);
    const auto id = dictations_.current();
    std::weak_ptr<DictationController> weak = weak_from_this();
    Timing timing{.stopRequested = std::chrono::steady_clock::now()};
    // Where the text will go is asked now, while the words are transcribed and the service answers.
    c_.inserter.expectText();
    c_.recorder.stopRecording([weak, id, timing](DictationRecorder::StopResult result) mutable {
        // The recorder calls back on a thread of its own; the road goes on on the main thread.
        TaskQueue::mainLoop()->post([weak, id, timing, result = std::move(result)]() mutable {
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
    presses_.recordingEnded();
    if (dictations_.isCancelled(id)) {
        discardCancelledRecording(std::move(result));
    } else if (!result) {
        // The recorder could not finish: the indicator must not stay in the recording state, and
        // what was recorded is kept for the user.
        const auto& failure = result.error();
        log("Recording failed: " + failure.error.userMessage(), LogLevel::error);
        resetIndicatorIfLatest(id);
        std::optional<std::filesystem::path> recording;
        if (!failure.audio.empty()) {
            auto kept = c_.failedRecordings.keep(failure.audio, {});
            if (!kept) log("Could not keep the recording: " + kept.error(), LogLevel::error);
            recording = kept ? *kept : failure.audio;
        }
        c_.notifier.notify(DictationNotices::recordingFailed(failure.error, recording));
    } else if (microphoneAwaited_ == id && !c_.recorder.soundArrived()) {
        // The microphone never delivered sound, from the hotkey to the stop: there are no words
        // to look for, and the user should know why rather than hear of none recognised.
        microphoneAwaited_.reset();
        log("The microphone delivered no sound before the stop; nothing was recorded.", LogLevel::error);
        resetIndicatorIfLatest(id);
        deleteTemporaryAudioFile(result->file);
        c_.notifier.notify(DictationNotices::nothingRecorded());
    } else {
        if (dictations_.isLatest(id)) c_.indicator.showState(StatusState::transcribing);
        log("Audio recorded: " + result->file.string(), LogLevel::info);
        if (result->cutShort) c_.notifier.notify(DictationNotices::recordingCutShort(*result->cutShort));
        if (result->inputMoved) c_.notifier.notify(DictationNotices::inputMoved(*result->inputMoved));
        unfinished_.add(id, result->file);
        queue_.add(id, [this, recording = Recording{id, result->file, timing, recordingPreset_}] { process(recording); });
    }
    reconcile();
}

void DictationController::discardCancelledRecording(DictationRecorder::StopResult result) {
    if (!result) return;
    log("Audio recorded: " + result->file.string(), LogLevel::info);
    deleteTemporaryAudioFile(result->file);
}

void DictationController::process(Recording recording) {
    // Counted from now: the program's end waits for a transcription that has not begun yet too.
    unfinished_.transcriptionBegins();
    TaskQueue::workerPool()->post([self = shared_from_this(), recording = std::move(recording)] {
        self->transcribeInBackground(recording);
    });
}

void DictationController::forget(DictationLedger::Id id) {
    const auto entry = unfinished_.take(id);
    if (!entry || entry->audio.empty()) return;
    deleteTemporaryAudioFile(entry->audio);
    c_.failedRecordings.removeTranscript(entry->audio);
}

void DictationController::finish(DictationLedger::Id id) {
    forget(id);
    next(id);
}

void DictationController::next(DictationLedger::Id id) {
    queue_.done(id);
    reconcile();
}

// ---------------------------------------------------------------------------------------------
// Transcription

void DictationController::transcribeInBackground(Recording recording) {
    auto transcription = transcribe(recording);
    auto timing = recording.timing;
    timing.transcribed = std::chrono::steady_clock::now();
    std::string languageCode = recording.preset ? recording.preset->language().id() : std::string();
    TaskQueue::mainLoop()->post([self = shared_from_this(), id = recording.id, transcription = std::move(transcription),
                                  timing, languageCode = std::move(languageCode)]() mutable {
        self->deliverTranscription(id, std::move(transcription), timing, std::move(languageCode));
    });
    // Last: the program's end waits for this, and the main queue must still be there for the post.
    unfinished_.transcriptionEnded();
}

DictationController::Transcription DictationController::transcribe(const Recording& recording) {
    const auto id = recording.id;
    const auto& audioURL = recording.file;
    if (dictations_.isCancelled(id)) return TranscriptionDropped{};
    if (ending_) return TranscriptionStopped{};
    const auto& preset = recording.preset;
    if (!preset) {
        log("Error: No model preset selected", LogLevel::error);
        return keepFailedRecording(id, audioURL, "No model preset selected");
    }
    const auto [modelPath, exists] = modelFileExists(*preset);
    if (!exists) {
        log("Error: Model file not found at path: " + modelPath.string(), LogLevel::error);
        return keepFailedRecording(id, audioURL, "Model file not found at path: " + modelPath.string());
    }
    auto stop = unfinished_.stopFlag(id);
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
        return TranscriptionStopped{};
    }
    const double audioDuration = c_.transcriber.audioDuration(audioURL.string());
    if (outcome) {
        // Its length only: what the user said is never written to the log.
        log("Transcription: " + std::to_string(outcome->size()) + " bytes", LogLevel::info);
        // Ready to be kept should the program end before it reaches the cursor.
        unfinished_.noteText(id, *outcome);
    } else {
        log(outcome.error().logMessage(), LogLevel::error);
        return keepFailedRecording(id, audioURL, outcome.error().userMessage());
    }
    // The recording goes when the dictation is done.
    return Transcribed{TranscriptionResult(*outcome, preset->model().name(), duration, audioDuration)};
}

DictationController::Transcription DictationController::keepFailedRecording(DictationLedger::Id id,
                                                                           const std::filesystem::path& url,
                                                                           std::string failure) {
    // A cancelled dictation was thrown away by the user; its recording goes the usual way.
    if (dictations_.isCancelled(id)) return TranscriptionDropped{};
    TranscriptionFailed out{std::move(failure), c_.failedRecordings.keep(url, {}), url};
    if (out.kept) {
        log("Recording of the failed transcription kept at: " + out.kept->string(), LogLevel::info);
    } else {
        // It stays where it is, and the user is told where that is, once.
        log("Could not keep the recording of the failed transcription: " + out.kept.error(), LogLevel::error);
        out.leftAt = KeptRecordings::setAsideInPlace(url);
    }
    unfinished_.releaseAudio(id);
    return out;
}

void DictationController::notifyTranscriptionFailed(const TranscriptionFailed& transcription) {
    c_.notifier.notify(
        DictationNotices::transcriptionFailed(transcription.failure, transcription.kept, transcription.leftAt));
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
    if (std::holds_alternative<TranscriptionStopped>(transcription)) return;
    // A failed or empty transcription leaves nothing to insert; a failure is told to the user,
    // whose words are in the kept recording.
    if (const auto* failed = std::get_if<TranscriptionFailed>(&transcription)) {
        notifyTranscriptionFailed(*failed);
        resetIndicatorIfLatest(id);
        finish(id);
        return;
    }
    auto* transcribed = std::get_if<Transcribed>(&transcription);
    if (!transcribed) {
        // Dropped: the cancel that dropped it is seen above; the dictation ends all the same.
        finish(id);
        return;
    }
    if (transcribed->result.transcription().empty()) {
        log("Nothing to insert: the transcription is empty", LogLevel::info);
        resetIndicatorIfLatest(id);
        keepUndelivered(id, DictationNotices::noWordsRecognised(), recordingFailedNext);
        next(id);
        return;
    }
    postProcessTranscription(id, std::move(transcribed->result), timing, std::move(languageCode));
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
        TaskQueue::mainLoop()->postAfter(serviceWaitShownAfter, [weak, id, answered] {
            auto self = weak.lock();
            if (!self || answered->load() || !self->dictations_.isLatest(id) || self->dictations_.isCancelled(id)) return;
            if (self->c_.indicator.state() == StatusState::postProcessing) self->c_.indicator.showWaitingForService();
        });
    }
    TaskQueue::workerPool()
        ->post([self = shared_from_this(), id, result = std::move(result), timing, asksService, answered,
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
                    fallback = DictationNotices::serviceFallback(completed.error());
                }
            }
            const auto requestEnd = Clock::now();
            TaskQueue::mainLoop()->post([self = std::move(self), id, text = std::move(text), timing, requestStart,
                                          requestEnd, fallback = std::move(fallback)] {
                if (fallback && !self->dictations_.isCancelled(id) && !text.empty()) self->c_.notifier.notify(*fallback);
                self->insert(id, text, timing, requestStart, requestEnd);
            });
        });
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
        keepUndelivered(id, DictationNotices::noTextFromService());
        next(id);
        return;
    }
    const auto insertStart = Clock::now();
    // Until the insertion has ended, the text being inserted is what the program's end keeps.
    unfinished_.noteText(id, text);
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
                c_.notifier.notify(DictationNotices::clipboardNotRestored(outcome.clipboardNote));
            }
            return;
        case Kind::leftOnClipboard:
            // The user has the text and is told how to paste it; it is kept as well, since the
            // next copy replaces what the clipboard holds.
            log("Insertion not delivered, the text is on the clipboard: " + outcome.reason, LogLevel::error);
            keepUndelivered(id, DictationNotices::leftOnClipboard(outcome.pasteKeys, outcome.reason + clipboardNote));
            return;
        case Kind::notInserted:
            log("Insertion not delivered: " + outcome.reason, LogLevel::error);
            keepUndelivered(id, DictationNotices::notPasted(outcome.reason + clipboardNote));
            return;
        case Kind::unconfirmed:
            log("Insertion not confirmed: " + outcome.reason, LogLevel::error);
            keepUndelivered(id, DictationNotices::notConfirmed(outcome.pasteKeys, outcome.reason + clipboardNote));
            return;
    }
}

void DictationController::keepUndelivered(DictationLedger::Id id, DictationNotifier::Notice notice,
                                          const std::string& next) {
    const auto entry = unfinished_.take(id);
    if (!entry) return;
    const auto& audio = entry->audio;
    const auto& text = entry->text;
    if (audio.empty()) {
        c_.notifier.notify(std::move(notice));
        return;
    }
    const auto kept = c_.failedRecordings.keep(audio, text);
    if (kept) log("Undelivered dictation kept at: " + kept->string(), LogLevel::info);
    else log("Could not keep the undelivered dictation: " + kept.error(), LogLevel::error);
    // Where it is now, or, when it stays where it was, that place (told once: not again at the
    // next start as unfinished).
    const auto leftAt = kept ? audio : KeptRecordings::setAsideInPlace(audio);
    c_.notifier.notify(DictationNotices::withKept(std::move(notice), c_.failedRecordings, kept, leftAt, next));
}

// ---------------------------------------------------------------------------------------------
// Cancel and logout

void DictationController::cancelOperation() {
    if (c_.indicator.state() == StatusState::none) return;
    dictations_.cancelCurrent();
    // Its transcription, when it is the one running, stops at the engine's next step.
    unfinished_.stop(dictations_.current());
    presses_.withdraw();
    // The recording's file is thrown away when it arrives.
    if (presses_.phase() == PressFollower::Phase::recording) stop();
    c_.indicator.showRecording(false);
    c_.indicator.showState(StatusState::none);
}

void DictationController::handleUserLoggedOut() {
    ready_ = false;
    presses_.withdraw();
    if (presses_.phase() != PressFollower::Phase::recording) return;
    dictations_.cancelCurrent();
    stop();
    c_.indicator.showState(StatusState::none);
}

void DictationController::prepareForTermination(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    ending_ = true;
    if (!unfinished_.stopAllAndWait(deadline))
        log("The program ends while a transcription is still running", LogLevel::error);
    // A model still loading for the next dictation is waited for as well.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    c_.transcriber.waitUntilIdle(std::max(left, std::chrono::milliseconds(0)));
    c_.recorder.keepRecordingForTermination();
    keepUnfinishedDictations();
}

void DictationController::keepUnfinishedDictations() {
    unfinished_.keepAll([this](DictationLedger::Id id) { return dictations_.isCancelled(id); });
}

}  // namespace zd
