#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/audio_recorder_error.h"
#include "engine/audio_settings_protocol.h"
#include "engine/microphone_service.h"
#include "engine/recorder_notice.h"
#include "foundation/logger_protocol.h"
#include "platform/audio_capture.h"
#include "platform/audio_converter.h"
#include "runtime/error.h"

namespace zd {

class ConfigManager;
class AudioSpectrumAnalyzer;

// Records one dictation at a time from the default input into a WAV file, feeds the live level
// and spectrum while it records, and at the stop moves the file into the application folder and
// converts it to 16 kHz mono 16-bit WAV. Create it with std::make_shared (the tap holds it weakly).
//
// Each recording is a session of its own (file recorder, temporary file, completion), so a late
// finish on a worker thread never touches the next recording. Every stop ends in exactly one call
// of its completion: the converted file, or the error that prevented it.
//
// A prepared file that was never recorded into is removed when the recorder goes away and when
// the process ends (exit, SIGTERM, SIGINT, SIGHUP); a file being recorded into is always kept.
// What a killed process still leaves behind, an empty prepared file, goes at a later run's first
// preparation once it is old enough.
//
// Nothing the user said is thrown away: a recording that cannot be moved or converted, or whose
// writing failed (a full disk), is left where it is (a final recording under a name the next
// start's clean-up spares) and the stop's error says where (AudioRecorderError::recordingUnusable)
// for the caller to keep. A process that ends during a recording finishes the file's header and
// keeps it among the failed recordings; one that was killed leaves an unfinished file that
// keepUnfinishedRecordings() repairs and keeps there at the next start.
// What the user should hear of although the recording goes on (another microphone used, the
// microphone lost mid-recording, unfinished recordings kept) goes to the notice handler.
class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
public:
    using URLCompletion = std::function<void(std::expected<std::filesystem::path, Error>)>;
    using LevelHandler = std::function<void(float)>;
    using FrequencyHandler = std::function<void(const std::vector<float>&)>;
    using NoticeHandler = std::function<void(const RecorderNotice&)>;
    using Clock = std::chrono::system_clock;

    // What the recorder reaches outside itself; live() gives the real ones over the services
    // the root hands it.
    struct Environment {
        std::shared_ptr<AudioCapture> capture;
        std::shared_ptr<AudioConverter> converter;
        std::shared_ptr<LoggerProtocol> logger;
        std::shared_ptr<const ConfigManager> config;
        std::function<std::optional<std::filesystem::path>()> applicationSupportDirectory;
        // Where recordings are written while they last; empty: the recordings directory. Made
        // private to the user (0700) either way.
        std::function<std::filesystem::path()> temporaryDirectory;
        std::function<MicrophoneService::Selection()> applyMicrophoneSelection;
        std::function<Clock::time_point()> now;
        // Optional: moves a recording that was left unfinished into the failed recordings and
        // answers where it is now, or why it could not.
        std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>
            keepFailedRecording;
        // Optional: notes where a recording in progress was kept as the process ended, for the
        // next run to tell the user.
        std::function<void(const std::filesystem::path&)> noteKeptAtEnd;
        struct Services {
            // The session's sound server's capture (PulseAudio on Linux), made by the root.
            std::shared_ptr<AudioCapture> capture;
            std::shared_ptr<LoggerProtocol> logger;
            std::shared_ptr<const ConfigManager> config;
            std::shared_ptr<AudioConverter> converter;
            // Whose choice of microphone each start applies, from `settings`.
            std::shared_ptr<MicrophoneService> microphones;
            std::shared_ptr<Settings> settings;
        };
        static Environment live(Services services);
    };

    static constexpr int fftSize = 256;
    // Header-only `tempRecording-*.wav` files in the temporary directory older than this are
    // leftovers of a run that was killed; younger ones may belong to a run that is still going.
    static constexpr std::chrono::hours abandonedPreparedFileAge{6};
    static constexpr std::uintmax_t emptyRecordingFileSize = 44;  // a 16-bit PCM WAV header
    // Less free space than this where a recording failed to be written: the disk is full.
    static constexpr std::uintmax_t kFullDiskMargin = 1u << 20;

    AudioRecorder(std::shared_ptr<AudioSettingsProtocol> audioSettings, Environment environment);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Set once, on the main thread, before the first recording; called on the capture thread.
    void setAudioLevelUpdateHandler(LevelHandler handler);
    void setFrequencyDataUpdateHandler(FrequencyHandler handler);
    LevelHandler audioLevelUpdateHandler() const;
    FrequencyHandler frequencyDataUpdateHandler() const;
    // Set once, on the main thread; called on whatever thread the notice arises on.
    void setNoticeHandler(NoticeHandler handler);

    bool isRecording() const;
    // The next recording's sound is awaited from now: soundArrived() answers false until the
    // capture delivers a buffer to a recording. Any thread (the caller's, before it queues the start).
    void awaitSound() { soundArrived_ = false; }
    bool soundArrived() const { return soundArrived_; }
    // Starts, stops, pre-warms and the program's end wait on the sound server (the volumes, the
    // microphone, the stream) and on the disk: they run one at a time on a queue of the caller's
    // (the dictation's recorder queue), never on the main thread.
    //
    // A start while recording does nothing. A failed start restores the volumes, removes its
    // temporary file and reports the error (to the stop that follows too).
    std::expected<void, Error> startRecording();
    // The completion runs once, on a worker thread.
    void stopRecording(URLCompletion completion);
    // Prepares the file and the tap so that the next start only has to begin.
    void preWarmAudioEngine();

    // One buffer of the capture's tap (first channel), on the capture thread.
    void processAudioBuffer(const float* samples, std::size_t frameCount);

    std::expected<std::filesystem::path, Error> recordingsDirectory();
    // Removes the recordings folder's "recording_*.wav" files that no dictation holds: never one
    // in conversion or handed out and not yet gone, whatever the clock says. Only the user's own
    // plain files; links are not followed.
    void cleanupOldRecordings();
    // Converts `input` in place to 16 kHz mono 16-bit WAV; on failure `input` is left unchanged.
    std::expected<std::filesystem::path, Error> convertTo16kHzMono(const std::filesystem::path& input);
    MicrophoneService::Selection applyMicrophoneSelection();
    // At start, before the first recording: the recordings an ended run left unfinished are kept
    // among the failed recordings: those in the temporary directory (with samples, and no writer
    // holding them) get a finished header first; those it handed on and that no dictation finished
    // (killed while transcribing, say) move with the transcript written beside them. Answers where
    // each is now, and tells the notice handler, once. Any thread; the first start of a recording
    // does it first if it has not been done.
    std::vector<std::filesystem::path> keepUnfinishedRecordings();
    // What the end of the process runs: every recorder still alive finishes the file it records
    // into and keeps it, and removes a prepared, never recorded-into file. Any thread.
    static void finishRecordingsOfAllRecorders();
    // The program quits: the recording in progress is finished and kept, the tap and the capture
    // stop and the volumes come back, on the recorder's queue while everything is there, instead
    // of wherever the last reference to the recorder goes (a capture callback, on the sound server
    // connection's own thread, which cannot wait for that server).
    void endForTermination();

private:
    struct Session {
        std::shared_ptr<AudioFileRecorder> recorder;
        std::filesystem::path temporaryRecordingURL;
        URLCompletion completionHandler;
        bool stopping = false;
        bool abandoned = false;  // finished and kept by the end of the process
    };

    std::expected<std::filesystem::path, Error> temporaryFolder();
    std::expected<void, Error> prepareAudio();
    std::expected<void, Error> setupAudioRecorder();
    void installLevelTap();
    void startAudioEngine();
    void stopAudioEngine();
    void audioRecorderDidFinishRecording(const std::shared_ptr<Session>& session, bool successfully);
    std::expected<std::filesystem::path, Error> moveRecordingToFinalLocation(const std::filesystem::path& temporary);
    void discardPreparedSession();
    // Removes the prepared session's file unless recording into it has begun. Any thread.
    void removeUnusedPreparedFile();
    // The end of the process: finishes and keeps the recording in progress, if any.
    void finishRecordingForTermination();
    // Keeps an unfinished recording among the failed recordings, else leaves it where it is.
    // Answers where it is now.
    std::filesystem::path keepAudio(const std::filesystem::path& file);
    // Leaves audio that could not be made ready where it is, a final recording renamed so that the
    // next start's clean-up spares it. Answers where it is now.
    std::filesystem::path spare(const std::filesystem::path& file);
    // The outcome for audio that could not be made ready: where it is, with `cause`.
    std::expected<std::filesystem::path, Error> unusable(const std::filesystem::path& file, Error cause);
    void notify(RecorderNotice notice);
    void removeAbandonedPreparedFiles(const std::filesystem::path& directory);
    // Where a run leaves recordings: the temporary folder while it records, the recordings
    // directory from the stop until the dictation is done (none when one cannot be made).
    struct RecordingFolders {
        std::optional<std::filesystem::path> temporary;
        std::optional<std::filesystem::path> handedOut;
    };
    RecordingFolders recordingFolders();
    // Keeps what an ended run left unfinished, once a run.
    void sweepUnfinishedRecordings();
    void registerForTermination();
    void log(const std::string& message, LogLevel level = LogLevel::error);

    std::shared_ptr<AudioSettingsProtocol> audioSettings_;
    Environment env_;
    std::unique_ptr<AudioSpectrumAnalyzer> analyzer_;

    std::atomic<std::shared_ptr<LevelHandler>> audioLevelUpdateHandler_;
    std::atomic<std::shared_ptr<FrequencyHandler>> frequencyDataUpdateHandler_;
    std::atomic<std::shared_ptr<NoticeHandler>> noticeHandler_;
    // The file recorder whose meter the tap reads; null when none exists.
    std::atomic<std::shared_ptr<AudioFileRecorder>> meteredRecorder_;
    std::atomic<bool> soundArrived_{true};

    bool didPrepareForRecording_ = false;  // the recorder's queue
    bool sweptTemporaryDirectory_ = false;  // the recorder's queue
    bool registeredForTermination_ = false;  // the recorder's queue

    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;        // the prepared or recording session
    std::shared_ptr<Session> finishing_;      // the session that was stopped and has not finished
    bool recordingStarts_ = false;            // from taking the prepared recorder until record() returned
    // Set once the end of the process began: no file is prepared any more, and one a pre-warm
    // finished meanwhile is removed by it.
    std::atomic<bool> ending_{false};
    std::optional<Error> lastStartError_;     // reported by the stop that follows a failed start
    // In conversion (time_point::max()) or handed out: spared by the clean-up until the file is
    // gone, since the caller deletes what it was handed when its dictation is done.
    std::map<std::filesystem::path, Clock::time_point> protectedRecordings_;
    std::once_flag sweptUnfinished_;
    std::vector<std::filesystem::path> keptUnfinished_;  // not yet handed to keepUnfinishedRecordings()
};

}  // namespace zd
