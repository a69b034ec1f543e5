#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "dictation/dictation_indicator.h"
#include "dictation/dictation_ledger.h"
#include "dictation/dictation_notices.h"
#include "dictation/dictation_notifier.h"
#include "dictation/dictation_queue.h"
#include "dictation/dictation_road.h"
#include "dictation/press_follower.h"
#include "dictation/unfinished_dictations.h"
#include "foundation/transcription_result.h"

namespace zd {

// One dictation's road from the recording hotkey to the text at the cursor: the start's checks,
// the recorder, the transcription on a background queue, the completion request, the insertion,
// the cancel, a logout on the way, and every failure, which reaches the user through the notifier
// with what could be kept of their words. Each dictation has an id of its own, so that a cancelled
// or superseded one never moves the indicator or inserts its text.
//
// Presses follow the user's last one (PressFollower); dictations are processed one at a time, in
// the order they were spoken, and at most one waits behind the one being processed
// (DictationQueue).
//
// Made with make(); its operations run on the main thread. Work on other threads holds the
// controller, and the controller holds `owner`, which keeps the collaborators alive: they are used
// through references and must outlive it.
class DictationController : public std::enable_shared_from_this<DictationController> {
public:
    // The machine's road, and the desktop's view of it: {road, indicator, notifier}.
    struct Collaborators : DictationRoad {
        DictationIndicator& indicator;
        DictationNotifier& notifier;
    };

    // The transcription of one recording, one of:
    struct Transcribed {
        TranscriptionResult result;
    };
    // What failed, and where the recording was kept, or why it could not be and where it stayed.
    struct TranscriptionFailed {
        std::string failure;
        std::expected<std::filesystem::path, std::string> kept;
        std::filesystem::path leftAt;
    };
    // The dictation was cancelled: its recording goes the usual way.
    struct TranscriptionDropped {};
    // Cut short by the program's end: what the dictation has stays to be kept.
    struct TranscriptionStopped {};
    using Transcription = std::variant<Transcribed, TranscriptionFailed, TranscriptionDropped, TranscriptionStopped>;
    // Where the time of one dictation goes after the stop, for the timing log line.
    struct Timing {
        std::chrono::steady_clock::time_point stopRequested, fileArrived, transcribed;
    };

    // What the user can do after a failure that kept the recording, told with it (the words are
    // DictationNotices').
    static constexpr const char* recordingFailedNext = DictationNotices::recordingFailedNext;
    static constexpr const char* transcriptionFailedNext = DictationNotices::transcriptionFailedNext;
    // The completion request has not been answered for this long: the indicator says so.
    static constexpr std::chrono::seconds serviceWaitShownAfter{3};
    // The microphone has delivered no sound this long after the hotkey (a stopped or hung sound
    // server): the indicator says so.
    static constexpr std::chrono::seconds microphoneWaitShownAfter{2};
    static constexpr const char* selectLanguageMessage = DictationNotices::selectLanguageMessage;

    // Registers a step to run when the process ends (SIGTERM, the other ends of the process).
    using OnProcessEnd = std::function<void(std::function<void()>)>;
    // `onProcessEnd`, when given, gets the step that keeps what the dictations in hand have.
    static std::shared_ptr<DictationController> make(Collaborators collaborators,
                                                     std::shared_ptr<const void> owner = nullptr,
                                                     const OnProcessEnd& onProcessEnd = {});
    ~DictationController();

    // Whether dictations may start: the application's set-up has run and no logout undid it.
    // Becoming ready also clears kept recordings that are too old.
    void setReady(bool ready);
    bool isReady() const { return ready_; }

    // The hotkey and the tray's Dictate item: stops a running recording, else starts one.
    void toggleRecording();
    void startRecording();
    void stopRecording();
    // Whether a recording is starting, running or stopping.
    bool isRecorderBusy() const { return presses_.isBusy(); }
    // Escape: drops the current dictation at whatever step it is; nothing while the indicator is
    // idle.
    void cancelOperation();
    // A logout: a recording is stopped and thrown away (nothing is left to stop it with), and no
    // dictation starts until the controller is ready again. A dictation past its recording goes
    // on and inserts its text: the logout is often its own completion request's failed refresh.
    void handleUserLoggedOut();

    // The preset's model file location and whether a file is there.
    std::pair<std::filesystem::path, bool> modelFileExists(const ModelPreset& preset);
    // User-perceived characters; transcriptions of fewer than 5 are inserted as they are.
    static std::size_t characterCount(const std::string& text);

    // Whether the current dictation was cancelled.
    bool isCancelledOperation() const { return dictations_.isCancelled(dictations_.current()); }

    // The program is ending: every dictation past its recording that has not reached the cursor
    // is kept among the failed recordings, its transcription beside it when there is one, and
    // the next run tells the user. Any thread; the termination hooks call it.
    void keepUnfinishedDictations();
    // The program quits: a transcription in progress is stopped and the engine's work waited for
    // (at most `bound`), so that nothing it uses goes away under it; then a recording in progress
    // and what the dictations have are kept, as at the end of the process. Main thread, after its
    // event loop ended.
    void prepareForTermination(std::chrono::milliseconds bound = std::chrono::seconds(10));

private:
    // A recorded dictation waiting for its turn, with the preset it was started with.
    struct Recording {
        DictationLedger::Id id;
        std::filesystem::path file;
        Timing timing;
        std::optional<ModelPreset> preset;
    };

    DictationController(Collaborators collaborators, std::shared_ptr<const void> owner);

    // Acts on the last press once the recorder and the queue allow it.
    void reconcile();
    void beginStart();
    void stop();
    void tellAboutInterruptedDictations();
    // Once a run, off the main thread: the recordings a killed run left unfinished are repaired,
    // kept, and told.
    void keepUnfinishedRecordings();
    void handleMicrophonePermissionResult(bool granted);
    void beginRecordingOnMain();
    void beginRecording();
    // What the recorder learnt of a start after it returned: a notice, or that nothing records.
    void handleStartFollowUp(DictationRecorder::StartFollowUp followUp);
    void handleRecordingFinished(DictationLedger::Id id, DictationRecorder::StopResult result, Timing timing);
    void discardCancelledRecording(DictationRecorder::StopResult result);
    void process(Recording recording);
    // The dictation left the road (inserted, dropped or failed): its recording goes, and the next
    // one waiting is processed.
    void finish(DictationLedger::Id id);
    // The dictation leaves the processing: the next one waiting is processed.
    void next(DictationLedger::Id id);
    // The dictation needs its recording no more (its text reached the cursor, or it was dropped):
    // the recording and its transcript go. Any thread.
    void forget(DictationLedger::Id id);
    // On a global user-initiated queue: transcribes, then delivers on the main queue.
    void transcribeInBackground(Recording recording);
    Transcription transcribe(const Recording& recording);
    void deleteTemporaryAudioFile(const std::filesystem::path& url);
    void deliverTranscription(DictationLedger::Id id, Transcription transcription, Timing timing,
                              std::string languageCode);
    void postProcessTranscription(DictationLedger::Id id, TranscriptionResult result, Timing timing,
                                  std::string languageCode);
    void insert(DictationLedger::Id id, const std::string& text, Timing timing,
                std::chrono::steady_clock::time_point requestStart, std::chrono::steady_clock::time_point requestEnd);

    // The insertion of `id` ended as `outcome`: its recording and text go only once the text is
    // known to be in the field, or on the clipboard with the user told; otherwise they are kept.
    void deliveryEnded(DictationLedger::Id id, TextInserter::Outcome outcome);
    // The dictation ends without its text in the field: its recording and text move to the failed
    // recordings, and `notice` tells the user where, followed by `next` (what to do) when given.
    void keepUndelivered(DictationLedger::Id id, DictationNotifier::Notice notice, const std::string& next = {});
    // The transcription of `id` failed: its recording moves to the failed recordings, unless the
    // dictation was cancelled meanwhile.
    Transcription keepFailedRecording(DictationLedger::Id id, const std::filesystem::path& url, std::string failure);
    void notifyTranscriptionFailed(const TranscriptionFailed& transcription);
    void resetIndicatorIfLatest(DictationLedger::Id id);
    void log(const std::string& message, LogLevel level);

    Collaborators c_;
    std::shared_ptr<const void> owner_;
    DictationLedger dictations_;
    bool ready_ = false;
    // The dictation whose indicator said that the microphone is awaited; main thread.
    std::optional<DictationLedger::Id> microphoneAwaited_;
    bool toldAboutInterrupted_ = false;
    bool lookedForUnfinishedRecordings_ = false;
    PressFollower presses_;
    DictationQueue queue_;
    std::optional<ModelPreset> recordingPreset_;  // the preset the recording in hand started with
    // What the dictations past their recording have, for the program's end; any thread.
    UnfinishedDictations unfinished_{c_.failedRecordings, c_.logger};
    std::atomic<bool> ending_{false};
};

}  // namespace zd
