#include "dictation/live_dictation_services.h"

#include <utility>

#include "engine/audio_recorder.h"
#include "engine/audio_settings.h"
#include "engine/completion_service.h"
#include "engine/model_preset_service.h"
#include "engine/model_storage.h"
#include "engine/permission_service.h"
#include "engine/text_service.h"
#include "engine/whisper_integration.h"
#include "foundation/logger.h"
#include "platform/recording_volumes.h"
#include "platform/settings.h"
#include "viewmodels/app_container.h"

namespace zd {

namespace {

// Beside the models, in the application's own data folder.
std::filesystem::path failedRecordingsFolder() {
    if (auto models = ModelStorage::modelsDirectory()) return models->parent_path() / "failed-recordings";
    return {};
}

// The volume scripts' executor, which writes the volumes it changes to a state file first. Volumes
// that a killed run left lowered or raised go back as it is made, before any recording.
std::shared_ptr<RecordingVolumes> volumeExecutor() {
    auto executor = RecordingVolumes::makeDefault();
    for (const auto& line : executor->restoreVolumesOfAnEndedRun())
        Logger::shared()->info(line);
    return executor;
}

// The recorder, which keeps what a recording in progress holds when the program ends (the next
// run tells of it), and what a killed run left unfinished, among the failed recordings.
std::shared_ptr<AudioRecorder> makeRecorder(std::shared_ptr<RecordingVolumes> volumes,
                                            const std::shared_ptr<FailedRecordings>& failed) {
    auto environment = AudioRecorder::Environment::live();
    environment.keepFailedRecording = [failed](const std::filesystem::path& file) { return failed->keep(file); };
    environment.noteKeptAtEnd = [failed](const std::filesystem::path& file) { failed->noteInterrupted({file}); };
    return std::make_shared<AudioRecorder>(std::make_shared<AudioSettings>(std::move(volumes), Settings::shared()),
                                           std::move(environment));
}

}  // namespace

LiveDictationServices::LiveDictationServices()
    : failedRecordings_(std::make_shared<FailedRecordings>(failedRecordingsFolder())),
      volumes_(volumeExecutor()),
      audioRecorder_(makeRecorder(volumes_, failedRecordings_)),
      whisperIntegration_(std::make_shared<WhisperIntegration>(std::make_shared<WhisperWrapper>(), 30.0)) {
    auto container = AppContainer::live();
    textService_ = std::make_shared<TextService>(container->contextService());
    completionService_ = std::make_shared<CompletionService>(*container);
    // The recorder's notices of a start (another microphone) and of a stop (cut short) go with
    // what those hand back.
    audioRecorder_->setNoticeHandler([notices = notices_](const RecorderNotice& notice) {
        std::lock_guard lock(notices->mutex);
        if (notice.kind == RecorderNotice::Kind::microphoneSubstituted) notices->started = notice.message;
        if (notice.kind == RecorderNotice::Kind::recordingCut) notices->cutShort = notice.message;
        if (notice.kind == RecorderNotice::Kind::microphoneMoved) notices->moved = notice.message;
    });
}

LiveDictationServices::~LiveDictationServices() = default;

bool LiveDictationServices::isRecording() const { return audioRecorder_->isRecording(); }

std::expected<DictationRecorder::Started, Error> LiveDictationServices::startRecording() {
    {
        std::lock_guard lock(notices_->mutex);
        notices_->started.reset();
        notices_->cutShort.reset();
        notices_->moved.reset();
    }
    if (auto started = audioRecorder_->startRecording(); !started) return std::unexpected(started.error());
    std::lock_guard lock(notices_->mutex);
    auto notice = std::exchange(notices_->started, std::nullopt);
    // Volumes the recording could not change are told with its start.
    if (auto refused = volumes_->takeRefusal()) notice = notice ? *notice + "\n\n" + *refused : *refused;
    return Started{std::move(notice)};
}

void LiveDictationServices::stopRecording(StopCompletion completion) {
    // The recorder tells a cut before it calls back, on the same thread.
    audioRecorder_->stopRecording([notices = notices_, completion = std::move(completion)](
                                      std::expected<std::filesystem::path, Error> file) {
        if (file) {
            std::optional<std::string> cut, moved;
            {
                std::lock_guard lock(notices->mutex);
                cut = std::exchange(notices->cutShort, std::nullopt);
                moved = std::exchange(notices->moved, std::nullopt);
            }
            completion(Recorded{*file, std::move(cut), std::move(moved)});
            return;
        }
        // What was recorded and could not be made ready is handed on for keeping.
        const auto* error = file.error().as<AudioRecorderError>();
        completion(std::unexpected(Failure{file.error(), error ? error->audio() : std::filesystem::path()}));
    });
}

std::vector<std::filesystem::path> LiveDictationServices::keepUnfinishedRecordings() {
    return audioRecorder_->keepUnfinishedRecordings();
}

void LiveDictationServices::keepRecordingForTermination() { audioRecorder_->endForTermination(); }

void LiveDictationServices::setLevelHandlers(std::function<void(float)> level,
                                             std::function<void(const std::vector<float>&)> spectrum) {
    audioRecorder_->setAudioLevelUpdateHandler(std::move(level));
    audioRecorder_->setFrequencyDataUpdateHandler(std::move(spectrum));
}

void LiveDictationServices::preWarmAudioEngine() { audioRecorder_->preWarmAudioEngine(); }

bool LiveDictationServices::hasAccessibility() { return PermissionService::shared()->hasAccessibilityPermissions(); }

bool LiveDictationServices::hasMicrophone() { return PermissionService::shared()->hasMicrophonePermissions(); }

bool LiveDictationServices::checkAndPromptAccessibility() {
    return PermissionService::shared()->checkAndPromptForAccessibilityPermissions();
}

void LiveDictationServices::checkAndPromptMicrophone(std::function<void(bool granted)> done) {
    PermissionService::shared()->checkAndPromptForMicrophonePermissions(std::move(done));
}

std::optional<ModelPreset> LiveDictationServices::selectedPreset() {
    return ModelPresetService::shared()->getSelectedModelPreset();
}

std::vector<ModelPreset> LiveDictationServices::modelPresets() { return ModelPresetService::shared()->getModelPresets(); }

void LiveDictationServices::setSelectedPreset(const ModelPreset& preset) {
    ModelPresetService::shared()->setSelectedModelPreset(preset);
}

std::filesystem::path LiveDictationServices::modelLocation(const ModelPreset& preset) {
    // Only a plain file name is accepted from the catalogue: a name with a path in it gives no
    // location, and so no model file.
    return ModelStorage::modelPath(preset.model()).value_or(std::filesystem::path());
}

void LiveDictationServices::preloadModel(const std::string& modelPath) { whisperIntegration_->preloadModel(modelPath); }

TranscriptionOutcome LiveDictationServices::transcribe(const std::string& audioPath, const std::string& modelPath,
                                                       const std::optional<std::string>& language,
                                                       const StopRequest& stop) {
    return whisperIntegration_->transcribeUsingPreload(audioPath, modelPath, language, stop);
}

bool LiveDictationServices::waitUntilIdle(std::chrono::milliseconds bound) { return WhisperWrapper::waitUntilIdle(bound); }

std::expected<std::string, Error> LiveDictationServices::complete(const TranscriptionResult& result,
                                                                  const std::string& languageCode) {
    return completionService_->processTranscription(result, languageCode);
}

void LiveDictationServices::insertText(const std::string& text, std::function<void(Outcome)> done) {
    textService_->insertText(text, [done = std::move(done)](const InsertionOutcome& outcome) {
        switch (outcome.kind) {
            case InsertionOutcome::Kind::inserted: done(Outcome::inserted()); break;
            case InsertionOutcome::Kind::leftOnClipboard: {
                Outcome left = Outcome::leftOnClipboard(outcome.reason);
                left.pasteKeys = outcome.pasteKeys;
                done(std::move(left));
                break;
            }
            case InsertionOutcome::Kind::notInserted: done(Outcome::notInserted(outcome.reason)); break;
        }
    });
}

}  // namespace zd
