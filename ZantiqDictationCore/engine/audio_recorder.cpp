/*
 * Records the microphone into a WAV file in a private folder, then moves the finished file to a
 * recording_ name and converts it to 16 kHz mono for a completion. A Session pairs a file recorder
 * with its temporary file and completion: session_ holds the prepared or running one, and
 * finishing_ holds the stopped one until its finish callback, which arrives on a worker thread,
 * runs audioRecorderDidFinishRecording. A process-wide registry of weak pointers lets the
 * termination hooks keep a recording in progress and remove unused prepared files. A
 * once-per-instance sweep keeps what earlier runs left unfinished. protectedRecordings_ marks
 * recordings in conversion or handed out, so the clean-up of old recordings passes over them.
 */
#include "engine/audio_recorder.h"

#include <algorithm>
#include <string_view>

#include "engine/audio_spectrum_analyzer.h"
#include "engine/audio_tap_manager.h"
#include "engine/microphone_service.h"
#include "engine/wav_header_repair.h"
#include "foundation/config_manager.h"
#include "foundation/logger.h"
#include "platform/file_system.h"
#include "platform/termination_hooks.h"
#include "runtime/task_queue.h"
#include "runtime/uuid.h"

namespace zd {
namespace fs = std::filesystem;

namespace {

// Also the fallback when the configured folder name is empty or not a single folder.
constexpr const char* kDefaultFolderName = "Zantiq Dictation";

Error recorderError(AudioRecorderError error) { return Error(std::move(error)); }

// Prepared files are named prefix, UUID, extension; both sweeps match exactly this shape and
// nothing else.
constexpr std::string_view kTemporaryPrefix = "tempRecording-";
constexpr std::string_view kTemporaryExtension = ".wav";

// The recorders whose prepared files the end of the process removes. Never destroyed: the
// removal runs from exit() too.
struct TerminationRegistry {
    std::mutex mutex;
    // Weak pointers: the registry does not keep a recorder alive, and expired entries are pruned
    // at each registration.
    std::vector<std::weak_ptr<AudioRecorder>> live;
};

TerminationRegistry& terminationRegistry() {
    static auto* registry = new TerminationRegistry;
    return *registry;
}

}  // namespace

AudioRecorder::Environment AudioRecorder::Environment::live(Services services) {
    Environment env;
    env.capture = std::move(services.capture);
    env.converter = std::move(services.converter);
    env.logger = std::move(services.logger);
    env.config = std::move(services.config);
    env.applicationSupportDirectory = [] { return FileSystem::applicationSupportDirectory(); };
    // Recordings in progress live in the application's own private folder with the finished
    // ones (temporaryDirectory left empty), never in a temporary folder other users can list.
    env.applyMicrophoneSelection = [microphones = std::move(services.microphones), settings = std::move(services.settings)] {
        return MicrophoneService::applyMicrophoneSelection(microphones, settings);
    };
    env.now = [] { return Clock::now(); };
    return env;
}

// The capture, converter, logger and config in the environment may each be null; the methods below
// check before use.
AudioRecorder::AudioRecorder(std::shared_ptr<AudioSettingsProtocol> audioSettings, Environment environment)
    : audioSettings_(std::move(audioSettings)),
      env_(std::move(environment)),
      analyzer_(std::make_unique<AudioSpectrumAnalyzer>()) {}

// A running recording's file is left alone here; only an unused prepared file is removed before
// the tap and capture stop.
AudioRecorder::~AudioRecorder() {
    removeUnusedPreparedFile();
    if (env_.capture) {
        AudioTapManager::removeTap(env_.capture.get(), 0);
        env_.capture->stop();
    }
    if (didPrepareForRecording_ && audioSettings_) audioSettings_->restoreAudioLevels();
}

void AudioRecorder::log(const std::string& message, LogLevel level) {
    if (env_.logger) env_.logger->log(message, level);
}

void AudioRecorder::setAudioLevelUpdateHandler(LevelHandler handler) {
    // Each handler sits in an atomic shared pointer, so the audio thread loads a snapshot without
    // the mutex; an empty function is stored as null.
    audioLevelUpdateHandler_.store(handler ? std::make_shared<LevelHandler>(std::move(handler)) : nullptr);
}

void AudioRecorder::setFrequencyDataUpdateHandler(FrequencyHandler handler) {
    frequencyDataUpdateHandler_.store(handler ? std::make_shared<FrequencyHandler>(std::move(handler)) : nullptr);
}

void AudioRecorder::setNoticeHandler(NoticeHandler handler) {
    noticeHandler_.store(handler ? std::make_shared<NoticeHandler>(std::move(handler)) : nullptr);
}

// Logged at info level, then handed to the handler on the calling thread.
void AudioRecorder::notify(RecorderNotice notice) {
    log(notice.message, LogLevel::info);
    if (auto handler = noticeHandler_.load()) (*handler)(notice);
}

AudioRecorder::LevelHandler AudioRecorder::audioLevelUpdateHandler() const {
    auto handler = audioLevelUpdateHandler_.load();
    // A copy of the current handler, or an empty function when none is set.
    return handler ? *handler : LevelHandler();
}

AudioRecorder::FrequencyHandler AudioRecorder::frequencyDataUpdateHandler() const {
    auto handler = frequencyDataUpdateHandler_.load();
    return handler ? *handler : FrequencyHandler();
}

bool AudioRecorder::isRecording() const {
    std::lock_guard lock(mutex_);
    return session_ && session_->recorder && session_->recorder->isRecording();
}

MicrophoneService::Selection AudioRecorder::applyMicrophoneSelection() {
    // Without a selection function the default Selection is used, which is not a substitution.
    return env_.applyMicrophoneSelection ? env_.applyMicrophoneSelection() : MicrophoneService::Selection{};
}

std::expected<void, Error> AudioRecorder::startRecording() {
    // Already recording: success, with nothing prepared or changed.
    if (isRecording()) return {};
    const auto selection = applyMicrophoneSelection();
    // What an ended run left is kept before the clean-up could take it.
    sweepUnfinishedRecordings();
    cleanupOldRecordings();
    // Volumes are prepared before any failure can happen; the fail path below puts them back.
    audioSettings_->prepareForRecording();
    didPrepareForRecording_ = true;

    bool havePrepared;
    fs::path preparedFile;
    {
        std::lock_guard lock(mutex_);
        // Cleared, so that a stop after this start reports only an error of this start.
        lastStartError_.reset();
        // A pre-warmed session may still carry an earlier completion; it must not be called for
        // this recording.
        if (session_) session_->completionHandler = nullptr;
        // A session that pre-warming prepared is reused rather than prepared again.
        havePrepared = session_ && session_->recorder;
        if (havePrepared) preparedFile = session_->temporaryRecordingURL;
    }
    if (havePrepared) {
        // A file prepared long ago may have been cleared from the temporary directory since
        // (by the system or by another run's clean-up): record into a new one, not into nothing.
        std::error_code ec;
        if (!fs::exists(preparedFile, ec)) {
            // Drops the session and removes its file, so prepareAudio below makes a new one.
            discardPreparedSession();
            havePrepared = false;
        }
    }
    // Every failure goes through here: a missing sound server, then a missing microphone, takes
    // precedence over the original error; volumes are restored, the unused file is removed, and
    // the error is stored so that the next stopRecording reports it.
    auto fail = [this](Error error) -> std::expected<void, Error> {
        // What the user can do something about: no sound server, no microphone.
        if (env_.capture && !env_.capture->soundServerAvailable()) {
            error = recorderError(AudioRecorderError::noSoundServer());
        } else if (env_.capture && !env_.capture->hasInput()) {
            error = recorderError(AudioRecorderError::noMicrophone());
        }
        log("Recording not started: " + error.userMessage());
        // Nothing records: put the volumes back and forget the unused file.
        if (didPrepareForRecording_) {
            audioSettings_->restoreAudioLevels();
            didPrepareForRecording_ = false;
        }
        discardPreparedSession();
        std::lock_guard lock(mutex_);
        lastStartError_ = error;
        return std::unexpected(std::move(error));
    };
    if (!havePrepared) {
        // No usable prepared session: one is made now, with its file and level tap.
        if (auto prepared = prepareAudio(); !prepared) return fail(prepared.error());
    }
    std::shared_ptr<AudioFileRecorder> recorder;
    {
        std::lock_guard lock(mutex_);
        if (session_) recorder = session_->recorder;
        // True while record() runs, so removeUnusedPreparedFile, which may run from the end of the
        // process, does not delete the file before isRecording reports it.
        recordingStarts_ = recorder != nullptr;
    }
    // Called outside the lock; a missing recorder counts as a refusal.
    const bool recording = recorder && recorder->record();
    {
        std::lock_guard lock(mutex_);
        recordingStarts_ = false;
    }
    if (!recording) {
        log("Failed to start recording: the audio input refused to record");
        return fail(recorderError(AudioRecorderError::preparationFailed()));
    }
    {
        // The machine's monotonic clock, comparable across processes (the benchmarks time the
        // hotkey to here).
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
        // Microseconds shown as milliseconds with three decimals: 1234007 us gives "1234" and
        // "1007" without its first digit, "1234.007".
        log("Recording started; monotonic clock " + std::to_string(us / 1000) + "." +
                std::to_string(1000 + us % 1000).substr(1),
            LogLevel::info);
    }
    // The capture is started so that the tap delivers levels and spectra during the recording.
    startAudioEngine();
    // The substitution is told only once the recording has really started.
    if (selection.outcome == MicrophoneService::Selection::Outcome::substituted) {
        notify({RecorderNotice::Kind::microphoneSubstituted,
                "The chosen microphone is not available; recording with \"" + selection.deviceName + "\" instead.",
                {}});
    }
    return {};
}

void AudioRecorder::stopRecording(URLCompletion completion) {
    // Volumes go back first, whether or not anything was recording.
    if (didPrepareForRecording_) {
        audioSettings_->restoreAudioLevels();
        didPrepareForRecording_ = false;
    }
    std::shared_ptr<AudioFileRecorder> toStop;
    std::optional<Error> immediateError;
    {
        std::lock_guard lock(mutex_);
        // The running session moves to finishing_ with the completion, and session_ is emptied so
        // the next start prepares a new file while this one finishes.
        if (session_ && session_->recorder && session_->recorder->isRecording()) {
            session_->completionHandler = std::move(completion);
            session_->stopping = true;
            finishing_ = session_;
            toStop = session_->recorder;
            session_.reset();
        } else if (finishing_) {
            // A second stop while the first one finishes: its completion takes over.
            finishing_->completionHandler = std::move(completion);
        } else {
            // Nothing records or finishes: the last start's error if there was one, else
            // notRecording; reset so it is reported once.
            immediateError = lastStartError_ ? *lastStartError_ : recorderError(AudioRecorderError::notRecording());
            lastStartError_.reset();
        }
    }
    if (toStop) {
        // The tap stops reading the meters of the recorder being stopped.
        meteredRecorder_.store(nullptr);
        toStop->stop();  // the finish arrives on a worker thread
    } else if (immediateError && completion) {
        // The error reaches the completion on a worker thread, as a finish does, never on the
        // caller's thread.
        TaskQueue::workerPool()->post(
            [completion = std::move(completion), error = *immediateError] { completion(std::unexpected(error)); });
    }
    // The capture is stopped in every case, including after an immediate error.
    stopAudioEngine();
}

void AudioRecorder::preWarmAudioEngine() {
    // Set once the process has begun to end; no file is prepared after that.
    if (ending_) return;
    // A running capture is taken as already warmed.
    if (env_.capture && env_.capture->isRunning()) return;
    {
        // A file prepared by an earlier pre-warm is still waiting: keep it rather than leak it.
        std::lock_guard lock(mutex_);
        if (session_ && session_->recorder) return;
    }
    // Known to the end of the process before its file exists: an end that comes while the file is
    // prepared then finds the recorder, and the check below removes the file.
    registerForTermination();
    // A failed preparation leaves no half-made session or file behind.
    if (auto prepared = prepareAudio(); !prepared) discardPreparedSession();
    // The process began to end while the file was prepared (a pre-warm on the recorder's queue
    // racing the end's clean-up): the file goes with it.
    if (ending_) removeUnusedPreparedFile();
}

std::expected<void, Error> AudioRecorder::prepareAudio() {
    // The file recorder is made first; the level tap is installed only when it succeeded.
    if (auto setup = setupAudioRecorder(); !setup) {
        log("Failed to prepare for recording: " + setup.error().userMessage());
        return setup;
    }
    installLevelTap();
    return {};
}

std::expected<void, Error> AudioRecorder::setupAudioRecorder() {
    // Without a capture there is nothing to record from; reported as invalidURL.
    if (!env_.capture) return std::unexpected(recorderError(AudioRecorderError::invalidURL()));
    auto folder = temporaryFolder();
    if (!folder) {
        log("No private folder for the recording: " + folder.error().userMessage());
        return std::unexpected(recorderError(AudioRecorderError::initializationFailed(folder.error())));
    }
    const fs::path temporary = *folder;
    // Abandoned prepared files are swept once per instance, at its first preparation.
    if (!sweptTemporaryDirectory_) {
        sweptTemporaryDirectory_ = true;
        removeAbandonedPreparedFiles(temporary);
    }
    const fs::path url =
        temporary / (std::string(kTemporaryPrefix) + UUID::uuidString() + std::string(kTemporaryExtension));
    auto format = env_.capture->inputFormat();
    // A missing input format becomes the failure, without a recorder being made.
    std::expected<std::shared_ptr<AudioFileRecorder>, Error> made =
        format ? env_.capture->makeFileRecorder(url.string(), *format)
               : std::expected<std::shared_ptr<AudioFileRecorder>, Error>(std::unexpected(format.error()));
    std::optional<Error> failure;
    if (!made) {
        failure = made.error();
    } else {
        (*made)->setMeteringEnabled(true);
        if (!(*made)->prepareToRecord()) failure = recorderError(AudioRecorderError::preparationFailed());
    }
    if (failure) {
        std::error_code ec;
        // Removes whatever the failed recorder may have created.
        fs::remove(url, ec);
        log("Failed to initialize audio recorder: " + failure->userMessage());
        return std::unexpected(recorderError(AudioRecorderError::initializationFailed(*failure)));
    }
    auto session = std::make_shared<Session>();
    session->recorder = *made;
    session->temporaryRecordingURL = url;
    std::weak_ptr<AudioRecorder> weak = weak_from_this();
    std::weak_ptr<Session> weakSession = session;
    // The finish handler holds weak pointers to both the recorder and the session, so it does
    // nothing once either is gone, as with a discarded session.
    session->recorder->setFinishHandler([weak, weakSession](bool successfully) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s) self->audioRecorderDidFinishRecording(s, successfully);
    });
    std::shared_ptr<Session> replaced;
    {
        std::lock_guard lock(mutex_);
        // The replaced session's file is removed only when its recorder is not recording.
        replaced = std::exchange(session_, session);
    }
    if (replaced && replaced->recorder && !replaced->recorder->isRecording()) {
        std::error_code ec;
        fs::remove(replaced->temporaryRecordingURL, ec);
    }
    // The audio thread reads the recorder for metering through this atomic, without the mutex.
    meteredRecorder_.store(session->recorder);
    // Registered here too, for a preparation that startRecording makes; a second registration
    // returns at once.
    registerForTermination();
    return {};
}

void AudioRecorder::removeUnusedPreparedFile() {
    std::lock_guard lock(mutex_);
    // No session, no recorder or a cleared path: nothing to remove.
    if (!session_ || !session_->recorder || session_->temporaryRecordingURL.empty()) return;
    if (recordingStarts_ || session_->recorder->isRecording()) return;  // the user's words
    std::error_code ec;
    // Only the file goes; the session still points at it, which is why startRecording checks the
    // file exists before reusing it.
    fs::remove(session_->temporaryRecordingURL, ec);
}

void AudioRecorder::endForTermination() {
    // The recording in progress is kept first, then the unused file removed, then the capture
    // stopped and volumes restored.
    finishRecordingForTermination();
    removeUnusedPreparedFile();
    if (env_.capture) {
        AudioTapManager::removeTap(env_.capture.get(), 0);
        env_.capture->stop();
    }
    if (didPrepareForRecording_ && audioSettings_) audioSettings_->restoreAudioLevels();
    didPrepareForRecording_ = false;
}

void AudioRecorder::finishRecordingForTermination() {
    // Set before anything else, so a pre-warm racing this end prepares no new file.
    ending_ = true;
    std::shared_ptr<Session> recording;
    {
        std::lock_guard lock(mutex_);
        if (session_ && session_->recorder && session_->recorder->isRecording()) {
            recording = session_;
            // Marked under the lock before the stop, so the finish callback returns early and
            // leaves the file to the steps below.
            recording->abandoned = true;
        }
    }
    if (!recording) return;
    // Stopping closes the file, which finishes its header; the finish it schedules finds the
    // session abandoned and leaves the file to this.
    recording->recorder->stop();
    // Kept only after the stop has closed the file.
    const fs::path where = keepAudio(recording->temporaryRecordingURL);
    log("The program ended during a recording; the recording was kept at " + where.string());
    if (env_.noteKeptAtEnd) env_.noteKeptAtEnd(where);
}

fs::path AudioRecorder::keepAudio(const fs::path& file) {
    // The environment's keeper is tried first; on its failure, or without one, the file is renamed
    // in place.
    if (env_.keepFailedRecording) {
        auto moved = env_.keepFailedRecording(file);
        if (moved) return *moved;
        log("Could not keep the recording among the failed recordings: " + moved.error());
    }
    return spare(file);
}

fs::path AudioRecorder::spare(const fs::path& file) {
    const std::string name = file.filename().string();
    // Only recording_ files are renamed: "recording_17.wav" becomes "failed-recording_17.wav" in
    // the same folder. A tempRecording- file, or a failed rename, leaves the path as it was.
    if (name.starts_with("recording_")) {
        const fs::path spared = file.parent_path() / ("failed-" + name);
        std::error_code ec;
        fs::rename(file, spared, ec);
        if (!ec) return spared;
    }
    return file;
}

std::expected<fs::path, Error> AudioRecorder::unusable(const fs::path& file, Error cause) {
    // The file is spared first, so the error tells where the user's words now are.
    const fs::path where = spare(file);
    log("Recording left at " + where.string() + ": " + cause.userMessage());
    return std::unexpected(recorderError(AudioRecorderError::recordingUnusable(std::move(cause), where)));
}

AudioRecorder::RecordingFolders AudioRecorder::recordingFolders() {
    // Either folder stays absent when it cannot be had.
    RecordingFolders folders;
    if (auto directory = temporaryFolder()) folders.temporary = *directory;
    if (auto directory = recordingsDirectory()) folders.handedOut = *directory;
    return folders;
}

std::vector<fs::path> AudioRecorder::keepUnfinishedRecordings() {
    // Sweeps at most once; the kept list is handed out once and is empty on later calls.
    sweepUnfinishedRecordings();
    std::lock_guard lock(mutex_);
    return std::exchange(keptUnfinished_, {});
}

void AudioRecorder::sweepUnfinishedRecordings() {
    // call_once: the sweep runs at most once per instance, whether startRecording or
    // keepUnfinishedRecordings asks first.
    std::call_once(sweptUnfinished_, [this] {
        std::vector<fs::path> keptFiles;
        fs::path current;
        {
            std::lock_guard lock(mutex_);
            // The current session's file is excluded below: it belongs to this run.
            if (session_) current = session_->temporaryRecordingURL;
        }
        const auto folders = recordingFolders();
        std::vector<fs::path> unfinished, handedOut;
        std::error_code ec;
        // With no temporary folder the iterator is built from an empty path and the condition
        // stops the loop at once; an error also ends it.
        for (fs::directory_iterator it(folders.temporary.value_or(fs::path()), ec), end;
             folders.temporary && !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporaryExtension)) continue;
            std::error_code entryError;
            // Only the user's own files: nothing another user placed is adopted as a recording.
            if (!FileSystem::isOwnRegularFile(it->path())) continue;
            // Files holding only a header are left to removeAbandonedPreparedFiles.
            if (it->file_size(entryError) <= emptyRecordingFileSize || entryError) continue;
            // A file a writer still holds is a recording in progress, of this run or another.
            if (it->path() == current || FileSystem::isLockedByWriter(it->path())) continue;
            unfinished.push_back(it->path());
        }
        // Before this run's first stop, every recording there was handed on by an earlier run
        // whose dictation never ended: a finished one is deleted. A transcript's write that the
        // run's end cut short left a temporary file beside it, which goes.
        std::vector<fs::path> cutWrites;
        if (folders.handedOut) {
            for (fs::directory_iterator it(*folders.handedOut, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (!name.starts_with("recording_")) continue;
                fs::path recording = it->path();
                // A leftover of a replacing write counts only when it targets a transcript; its
                // recording is the .wav with the same stem, so a leftover for recording_17.txt
                // belongs to recording_17.wav.
                if (const auto target = FileSystem::replacingLeftoverTarget(it->path())) {
                    if (target->extension() != ".txt") continue;
                    recording = fs::path(*target).replace_extension(".wav");
                } else if (!name.ends_with(".wav")) {
                    continue;
                }
                if (!FileSystem::isOwnRegularFile(it->path())) continue;
                std::lock_guard lock(mutex_);
                // A recording this run protects, handed out or in conversion, is skipped, and so
                // are its transcript's leftovers.
                if (protectedRecordings_.contains(recording)) continue;
                (recording == it->path() ? handedOut : cutWrites).push_back(it->path());
            }
        }
        for (const auto& file : cutWrites) {
            std::error_code removeError;
            fs::remove(file, removeError);
            log("A transcript's unfinished write of an earlier run removed: " + file.string(), LogLevel::info);
        }
        for (const auto& file : unfinished) {
            // The header is repaired before keeping; a failed repair is logged, and the file is
            // kept anyway.
            if (auto repaired = WavHeaderRepair::repair(file); !repaired)
                log("An unfinished recording could not be repaired: " + repaired.error());
            keptFiles.push_back(keepAudio(file));
            log("Unfinished recording of an earlier run kept at " + keptFiles.back().string(), LogLevel::info);
        }
        for (const auto& file : handedOut) {
            keptFiles.push_back(keepAudio(file));
            log("Unfinished dictation of an earlier run kept at " + keptFiles.back().string(), LogLevel::info);
            // Not kept elsewhere: the clean-up of old recordings must not take it either.
            if (keptFiles.back() == file) {
                std::lock_guard lock(mutex_);
                // Protected with the epoch rather than the maximum, so the clean-up forgets it
                // once the file is gone.
                protectedRecordings_.emplace(file, Clock::time_point{});
            }
        }
        // No notice when nothing was kept.
        if (keptFiles.empty()) return;
        // One file is named in full; several are counted and shown by the first one's folder.
        std::string message = keptFiles.size() == 1
                                  ? "A recording that was not finished when Zantiq Dictation last ended was kept at " +
                                        keptFiles.front().string() + "."
                                  : std::to_string(keptFiles.size()) +
                                        " recordings that were not finished when Zantiq Dictation last ended were "
                                        "kept in " + keptFiles.front().parent_path().string() + ".";
        {
            std::lock_guard lock(mutex_);
            // Held for keepUnfinishedRecordings to hand out.
            keptUnfinished_ = keptFiles;
        }
        notify({RecorderNotice::Kind::unfinishedRecordingsKept, std::move(message), keptFiles});
    });
}

void AudioRecorder::removeAbandonedPreparedFiles(const fs::path& directory) {
    // Age is measured against the environment's clock, so that clock decides what is old.
    const auto now = env_.now();
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporaryExtension)) continue;
        std::error_code entryError;
        // Only the user's own plain files holding no more than a header: anything with samples
        // in it is a recording that a killed run never handed on.
        if (!FileSystem::isOwnRegularFile(it->path())) continue;
        const auto size = it->file_size(entryError);
        // Files with samples, or whose size cannot be read, stay.
        if (entryError || size > emptyRecordingFileSize) continue;
        const auto written = it->last_write_time(entryError);
        if (entryError) continue;
        // The file's time is converted to the system clock and then to Clock's duration before
        // subtracting.
        const auto age = now - std::chrono::time_point_cast<Clock::duration>(fs::file_time_type::clock::to_sys(written));
        // A header-only file younger than abandonedPreparedFileAge stays.
        if (age < abandonedPreparedFileAge) continue;
        fs::remove(it->path(), entryError);
    }
}

void AudioRecorder::registerForTermination() {
    // At most once per instance.
    if (registeredForTermination_) return;
    const auto self = weak_from_this();
    if (self.expired()) return;  // not owned by a shared_ptr: nothing can reach it at exit
    registeredForTermination_ = true;
    auto& registry = terminationRegistry();
    std::lock_guard lock(registry.mutex);
    // Recorders that are gone are dropped before this one is added.
    std::erase_if(registry.live, [](const auto& weak) { return weak.expired(); });
    registry.live.push_back(self);
    static std::once_flag once;
    // The termination hook is installed once per process, however many recorders register.
    std::call_once(once, [] { TerminationHooks::add([] { finishRecordingsOfAllRecorders(); }); });
}

// Strong pointers are collected under the registry lock, and each recorder is finished outside it,
// so the registry lock is not held while a recorder takes its own mutex.
void AudioRecorder::finishRecordingsOfAllRecorders() {
    std::vector<std::shared_ptr<AudioRecorder>> live;
    {
        auto& registry = terminationRegistry();
        std::lock_guard lock(registry.mutex);
        for (const auto& weak : registry.live)
            if (auto recorder = weak.lock()) live.push_back(recorder);
    }
    for (const auto& recorder : live) {
        recorder->finishRecordingForTermination();
        recorder->removeUnusedPreparedFile();
    }
}

void AudioRecorder::discardPreparedSession() {
    std::shared_ptr<Session> discarded;
    {
        std::lock_guard lock(mutex_);
        // Only a session that is not recording is taken; a running one stays in place.
        if (session_ && !(session_->recorder && session_->recorder->isRecording())) discarded = std::move(session_);
    }
    // The meter is cleared even when nothing was discarded.
    meteredRecorder_.store(nullptr);
    if (discarded && !discarded->temporaryRecordingURL.empty()) {
        // The recorder is released before its file is removed.
        discarded->recorder.reset();
        std::error_code ec;
        fs::remove(discarded->temporaryRecordingURL, ec);
    }
}

void AudioRecorder::installLevelTap() {
    // With the capture already running no new tap is installed; the capture is only started.
    if (env_.capture->isRunning()) {
        startAudioEngine();
        return;
    }
    auto format = env_.capture->inputFormat();
    if (!format) {
        log("No valid input device available. Cannot start audio engine tap.");
        return;
    }
    std::weak_ptr<AudioRecorder> weak = weak_from_this();
    // Bus 0, buffers of fftSize frames; the callback holds a weak pointer, so it does nothing once
    // the recorder is gone.
    const bool installed = AudioTapManager::installTap(env_.capture.get(), 0, fftSize, *format,
                                                       [weak](const float* samples, std::size_t frames) {
                                                           if (auto self = weak.lock())
                                                               self->processAudioBuffer(samples, frames);
                                                       });
    if (!installed) log("Failed to install audio tap on input node.");
}

void AudioRecorder::startAudioEngine() {
    if (!env_.capture) return;
    if (auto started = env_.capture->start(); !started)
        log("Failed to start AVAudioEngine: " + started.error().userMessage());
}

void AudioRecorder::stopAudioEngine() {
    if (!env_.capture) return;
    // A failed tap removal is logged, and the capture is stopped anyway.
    if (!AudioTapManager::removeTap(env_.capture.get(), 0)) log("Failed to remove audio tap from input node.");
    env_.capture->stop();
}

void AudioRecorder::processAudioBuffer(const float* samples, std::size_t frameCount) {
    // Magnitudes are computed for every buffer, with or without a recording.
    std::vector<float> magnitudes = analyzer_->magnitudes(samples, frameCount);
    if (auto recorder = meteredRecorder_.load()) {
        // Sound for the recording: a pre-warmed tap also hands on buffers the server sent before
        // the start, which tell nothing of whether it still delivers.
        if (frameCount > 0 && recorder->isRecording()) soundArrived_ = true;
        // Levels are computed only while a recorder is metered, that is, between preparation and
        // stop.
        recorder->updateMeters();
        // Level of channel 0's average power.
        const float level = AudioSpectrumAnalyzer::level(recorder->averagePower(0));
        if (auto handler = audioLevelUpdateHandler_.load()) (*handler)(level);
    }
    if (auto handler = frequencyDataUpdateHandler_.load()) (*handler)(magnitudes);
}

void AudioRecorder::audioRecorderDidFinishRecording(const std::shared_ptr<Session>& session, bool successfully) {
    {
        std::lock_guard lock(mutex_);
        if (session->abandoned) return;  // kept by the end of the process
    }
    URLCompletion completion;
    // Stays recordingFailed unless one of the branches below replaces it.
    std::expected<fs::path, Error> outcome = std::unexpected(recorderError(AudioRecorderError::recordingFailed()));
    // Read before the recorder is reset below.
    const bool cut = session->recorder && session->recorder->inputWasLost();
    if (successfully) {
        outcome = moveRecordingToFinalLocation(session->temporaryRecordingURL);
    } else {
        log("Recording did not finish successfully");
        // A write that failed on a full disk is told as such: neither the microphone nor the
        // user's settings are at fault.
        std::error_code ec;
        const fs::path folder = session->temporaryRecordingURL.parent_path();
        const auto space = fs::space(folder, ec);
        // Less free space than kFullDiskMargin in the recording's folder makes the cause a
        // no-space error.
        Error cause = !ec && space.available < kFullDiskMargin ? FileSystem::noSpaceError(folder)
                                                               : recorderError(AudioRecorderError::recordingFailed());
        // Only a no-space cause replaces the outcome here; any other cause stays recordingFailed
        // unless the file is kept below.
        if (FileSystem::isNoSpace(cause)) outcome = std::unexpected(cause);
        // A write that failed half-way still leaves what was said before it.
        const auto size = fs::file_size(session->temporaryRecordingURL, ec);
        // More than a header was written: the header is repaired and the file spared, and the
        // error says where it is. A header-only file is removed.
        if (!ec && size > emptyRecordingFileSize) {
            (void)WavHeaderRepair::repair(session->temporaryRecordingURL);
            outcome = unusable(session->temporaryRecordingURL, std::move(cause));
        } else {
            fs::remove(session->temporaryRecordingURL, ec);
        }
    }
    const auto movedTo = session->recorder ? session->recorder->inputMovedTo() : std::nullopt;
    // The move is told only for a recording that succeeded and was not cut.
    if (outcome && !cut && movedTo) {
        notify({RecorderNotice::Kind::microphoneMoved,
                "The microphone in use went away during the recording, and the rest was recorded from \"" +
                    *movedTo + "\"",
                {}});
    }
    if (outcome && cut) {
        notify({RecorderNotice::Kind::recordingCut,
                "The microphone went away during the recording",
                {}});
    }
    {
        std::lock_guard lock(mutex_);
        // Taken under the lock, together with clearing finishing_, so a second stop either
        // replaces this completion first or, arriving later, gets its own immediate error.
        completion = std::move(session->completionHandler);
        session->completionHandler = nullptr;
        session->recorder.reset();
        // Cleared so that nothing later treats this file as the session's.
        session->temporaryRecordingURL.clear();
        if (finishing_ == session) finishing_.reset();
    }
    // Called outside the lock, once.
    if (completion) completion(std::move(outcome));
}

std::expected<fs::path, Error> AudioRecorder::moveRecordingToFinalLocation(const fs::path& temporary) {
    if (temporary.empty()) return std::unexpected(recorderError(AudioRecorderError::invalidURL()));
    auto directory = recordingsDirectory();
    if (!directory) return unusable(temporary, directory.error());

    const auto now = env_.now();
    // Names are made from whole seconds of the environment's clock.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    fs::path final;
    {
        // Two recordings within one second must not share a name (the first may be transcribing).
        std::lock_guard lock(mutex_);
        std::error_code ec;
        // With n = 0 the name is recording_<seconds>.wav, then recording_<seconds>_1.wav and so
        // on, skipping protected names and existing files.
        for (int n = 0;; ++n) {
            final = *directory / ("recording_" + std::to_string(seconds) + (n ? "_" + std::to_string(n) : "") + ".wav");
            if (!protectedRecordings_.contains(final) && !fs::exists(final, ec)) break;
        }
        // The maximum time point marks conversion: the clean-up keeps this entry even while the
        // file does not exist yet.
        protectedRecordings_[final] = Clock::time_point::max();  // in conversion
    }
    // On success the entry is stamped with the handing-out time; on failure it is forgotten.
    auto release = [&](bool handedOut) {
        std::lock_guard lock(mutex_);
        if (handedOut) protectedRecordings_[final] = now;
        else protectedRecordings_.erase(final);
    };
    if (auto moved = FileSystem::moveReplacing(temporary, final); !moved) {
        log("Failed to move recording to final location: " + moved.error().userMessage());
        release(false);
        // The move failed: the temporary file stays under its tempRecording- name, since spare
        // renames only recording_ files.
        return unusable(temporary, moved.error());
    }
    auto converted = convertTo16kHzMono(final);
    if (!converted) {
        log("Error converting file to 16kHz mono: " + converted.error().userMessage());
        release(false);
        // The conversion failed: the moved file becomes failed-recording_….
        return unusable(final, converted.error());
    }
    // Protected from the clean-up from here on, until the file is gone.
    release(true);
    return converted;
}

std::expected<fs::path, Error> AudioRecorder::convertTo16kHzMono(const fs::path& input) {
    auto folder = temporaryFolder();
    if (!folder) return std::unexpected(folder.error());
    // The converted output goes under a UUID name in the temporary folder.
    const fs::path output = *folder / UUID::uuidString();
    if (!env_.converter) return std::unexpected(recorderError(AudioRecorderError::preparationFailed()));
    if (auto converted = env_.converter->convertTo16kHzMonoWav(input.string(), output.string()); !converted) {
        std::error_code ec;
        fs::remove(output, ec);
        return std::unexpected(converted.error());
    }
    // Replace in one step, so a failure leaves the unconverted recording in place.
    if (auto moved = FileSystem::moveReplacing(output, input); !moved) {
        std::error_code ec;
        fs::remove(output, ec);
        return std::unexpected(moved.error());
    }
    // The same path, which now holds the converted data.
    return input;
}

std::expected<fs::path, Error> AudioRecorder::recordingsDirectory() {
    // No data folder: no recordings folder either.
    auto support = env_.applicationSupportDirectory ? env_.applicationSupportDirectory() : std::nullopt;
    if (!support)
        return std::unexpected(recorderError(AudioRecorderError::noDataFolder()));
    std::string name = kDefaultFolderName;
    if (env_.config) {
        // The configured "name", with the default folder name as fallback when it is absent or not
        // text.
        if (auto value = env_.config->get("name", ConfigValue(std::string(kDefaultFolderName)))) {
            if (auto text = value->asString()) name = *text;
        }
    }
    // The configured name is one folder, never a path that leaves the data folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) name = kDefaultFolderName;
    // The user's alone: what they said is nobody else's to read.
    auto directory = FileSystem::privateDirectory(*support / name);
    if (!directory) log("Failed to create directory at " + (*support / name).string() + ": " +
                        directory.error().userMessage());
    return directory;
}

std::expected<fs::path, Error> AudioRecorder::temporaryFolder() {
    // With no temporary directory set, temporary files live in the recordings folder.
    if (!env_.temporaryDirectory) return recordingsDirectory();
    return FileSystem::privateDirectory(env_.temporaryDirectory());
}

void AudioRecorder::cleanupOldRecordings() {
    auto directory = recordingsDirectory();
    if (!directory) {
        log("Failed to cleanup old recordings: " + directory.error().userMessage());
        return;
    }
    // Through the folder's descriptor: a link in place of the folder or of a recording is never
    // followed.
    auto folder = FileSystem::Folder::open(*directory);
    auto entries = folder ? folder->entries() : std::unexpected(folder.error());
    if (!entries) {
        log("Failed to cleanup old recordings: " + entries.error().userMessage());
        return;
    }
    std::vector<std::string> doomed;
    {
        std::lock_guard lock(mutex_);
        // A recording handed out is the caller's until it is gone (transcribed and deleted, or
        // kept): it is never swept while in hand, however long that takes and whatever the clock
        // says. Forgotten once it is gone.
        std::erase_if(protectedRecordings_, [](const auto& entry) {
            // Entries in conversion are kept; others go once nothing, not even a dangling link,
            // exists at their path.
            std::error_code missing;
            return entry.second != Clock::time_point::max() &&
                   fs::symlink_status(entry.first, missing).type() == fs::file_type::not_found;
        });
        for (const auto& entry : *entries) {
            // Every own regular recording_….wav that is not protected is removed, whatever its
            // age.
            if (entry.ownRegularFile && entry.name.starts_with("recording_") && entry.name.ends_with(".wav") &&
                !protectedRecordings_.contains(*directory / entry.name))
                doomed.push_back(entry.name);
        }
    }
    // Removed outside the lock, through the folder's descriptor; each failure is logged, and the
    // rest continue.
    for (const auto& name : doomed) {
        if (auto removed = folder->remove(name); !removed)
            log("Failed to remove old recording " + name + ": " + removed.error().userMessage());
    }
}

}  // namespace zd
