/*
 * Builds the machine-side dictation services and offers them through the six road interfaces, most
 * methods passing straight on to one backend each. Construction follows member declaration order:
 * the failed-recordings store first, then the recorder that keeps into it, then the transcription
 * engine, the text service and the completion service. The recorder runs over an AudioRecorder
 * whose failed and interrupted files go to that store. insertText turns the text service's
 * InsertionOutcome into the TextInserter::Outcome the road expects.
 */
#include "dictation/live_dictation_services.h"

#include <utility>

#include "dictation/queued_dictation_recorder.h"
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
std::filesystem::path failedRecordingsFolder(const ConfigManager* config) {
    // With a models folder of `.../models`, failed recordings go to `.../failed-recordings`; with
    // no models folder the path stays empty.
    if (auto models = ModelStorage::modelsDirectory(config)) return models->parent_path() / "failed-recordings";
    return {};
}

// The recorder, which keeps what a recording in progress holds when the program ends (the next
// run tells of it), and what a killed run left unfinished, among the failed recordings. The
// volumes write what they change to a state file first; those a killed run left lowered or
// raised go back on the recorder's queue before any recording.
std::shared_ptr<QueuedDictationRecorder> makeRecorder(const std::shared_ptr<FailedRecordings>& failed,
                                                      const LiveDictationServices::Services& services) {
    // The volumes are needed twice: a copy goes to the AudioSettings, and this one is then moved
    // into the queued recorder.
    auto volumes = services.volumes;
    auto environment = AudioRecorder::Environment::live({.capture = services.capture,
                                                         .logger = services.logger,
                                                         .config = services.config,
                                                         .converter = services.converter,
                                                         .microphones = services.microphones,
                                                         .settings = services.settings});
    // Capturing `failed` by value keeps the store alive for as long as the recorder's environment
    // holds this callback.
    environment.keepFailedRecording = [failed](const std::filesystem::path& file) {
        return failed->keepUnfinished(file);
    };
    // A file kept at the program's end is reported as a one-element list of interrupted
    // recordings.
    environment.noteKeptAtEnd = [failed](const std::filesystem::path& file) { failed->noteInterrupted({file}); };
    auto recorder = std::make_shared<AudioRecorder>(std::make_shared<AudioSettings>(volumes, services.settings),
                                                    std::move(environment));
    return std::make_shared<QueuedDictationRecorder>(std::move(recorder), std::move(volumes), services.logger);
}

}  // namespace

// The initializers read `services_`, not the moved-from parameter, and depend on `services_` and
// `failedRecordings_` being declared before `recorder_`. Reordering the members in the header
// would hand makeRecorder an empty store.
LiveDictationServices::LiveDictationServices(Services services)
    : services_(std::move(services)),
      failedRecordings_(std::make_shared<FailedRecordings>(failedRecordingsFolder(services_.config.get()), services_.logger)),
      recorder_(makeRecorder(failedRecordings_, services_)),
      whisperIntegration_(std::make_shared<WhisperIntegration>(std::make_shared<WhisperWrapper>(0, services_.logger), 30.0,
                                                               services_.logger)) {
    // These two are built in the body and dereference `container`, so the composition root must
    // hand in a non-null container.
    textService_ = std::make_shared<TextService>(services_.container->contextService(), services_.clipboard,
                                                 services_.richText, services_.keyPoster, services_.workspace,
                                                 services_.config, services_.logger);
    completionService_ = std::make_shared<CompletionService>(*services_.container);
}

LiveDictationServices::~LiveDictationServices() = default;

// This is also true while a start is queued and has not yet run or failed, so a second press is
// not taken for an idle recorder.
bool LiveDictationServices::isRecording() const { return recorder_->isRecording(); }

bool LiveDictationServices::soundArrived() const { return recorder_->soundArrived(); }

// This returns at once. A failure or a notice from the start arrives later through the follow-up
// handler on the main queue.
std::expected<DictationRecorder::Started, Error> LiveDictationServices::startRecording() {
    return recorder_->startRecording();
}

void LiveDictationServices::setStartFollowUpHandler(StartFollowUpHandler handler) {
    recorder_->setStartFollowUpHandler(std::move(handler));
}

// The stop goes on the same serial queue as the start, so it runs after any start still pending.
void LiveDictationServices::stopRecording(StopCompletion completion) { recorder_->stopRecording(std::move(completion)); }

std::vector<std::filesystem::path> LiveDictationServices::keepUnfinishedRecordings() {
    return recorder_->keepUnfinishedRecordings();
}

// This blocks the calling thread for at most the queued recorder's 10 s termination bound.
void LiveDictationServices::keepRecordingForTermination() { recorder_->keepRecordingForTermination(); }

void LiveDictationServices::setLevelHandlers(std::function<void(float)> level,
                                             std::function<void(const std::vector<float>&)> spectrum) {
    recorder_->setLevelHandlers(std::move(level), std::move(spectrum));
}

void LiveDictationServices::preWarmAudioEngine() { recorder_->preWarmAudioEngine(); }

bool LiveDictationServices::hasAccessibility() { return services_.permissions->hasAccessibilityPermissions(); }

bool LiveDictationServices::hasMicrophone() { return services_.permissions->hasMicrophonePermissions(); }

bool LiveDictationServices::checkAndPromptAccessibility() {
    return services_.permissions->checkAndPromptForAccessibilityPermissions();
}

void LiveDictationServices::checkAndPromptMicrophone(std::function<void(bool granted)> done) {
    services_.permissions->checkAndPromptForMicrophonePermissions(std::move(done));
}

std::optional<ModelPreset> LiveDictationServices::selectedPreset() {
    return services_.presets->getSelectedModelPreset();
}

std::vector<ModelPreset> LiveDictationServices::modelPresets() { return services_.presets->getModelPresets(); }

void LiveDictationServices::setSelectedPreset(const ModelPreset& preset) {
    services_.presets->setSelectedModelPreset(preset);
}

std::filesystem::path LiveDictationServices::modelLocation(const ModelPreset& preset) {
    // Only a plain file name is accepted from the catalogue: a name with a path in it gives no
    // location, and so no model file.
    return ModelStorage::modelPath(services_.config.get(), preset.model()).value_or(std::filesystem::path());
}

void LiveDictationServices::preloadModel(const std::string& modelPath) { whisperIntegration_->preloadModel(modelPath); }

TranscriptionOutcome LiveDictationServices::transcribe(const std::string& audioPath, const std::string& modelPath,
                                                       const std::optional<std::string>& language,
                                                       const StopRequest& stop) {
    // This blocks until the transcription ends and uses a model loaded by preloadModel when one is
    // ready.
    return whisperIntegration_->transcribeUsingPreload(audioPath, modelPath, language, stop);
}

// This calls a static of the engine wrapper, so it waits on the engine as a whole, not only on
// this object's integration.
bool LiveDictationServices::waitUntilIdle(std::chrono::milliseconds bound) { return WhisperWrapper::waitUntilIdle(bound); }

double LiveDictationServices::audioDuration(const std::string& audioPath) {
    return WhisperWrapper::audioDuration(audioPath);
}

std::expected<std::string, Error> LiveDictationServices::complete(const TranscriptionResult& result,
                                                                  const std::string& languageCode) {
    return completionService_->processTranscription(result, languageCode);
}

void LiveDictationServices::expectText() { textService_->expectText(); }

void LiveDictationServices::insertText(const std::string& text, std::function<void(Outcome)> done) {
    // `done` is moved into the callback, so it lives as long as the text service holds that
    // callback.
    textService_->insertText(text, [done = std::move(done)](const InsertionOutcome& outcome) {
        Outcome told;
        // Each insertion kind maps to the outcome of the same name. The reason is carried for
        // every kind except a confirmed insertion.
        switch (outcome.kind) {
            case InsertionOutcome::Kind::inserted: told = Outcome::inserted(); break;
            case InsertionOutcome::Kind::unconfirmed: told = Outcome::unconfirmed(outcome.reason); break;
            case InsertionOutcome::Kind::leftOnClipboard: told = Outcome::leftOnClipboard(outcome.reason); break;
            case InsertionOutcome::Kind::notInserted: told = Outcome::notInserted(outcome.reason); break;
        }
        // The paste keys and the clipboard note are copied whatever the kind, so a text left on
        // the clipboard still tells which keys paste it.
        told.pasteKeys = outcome.pasteKeys;
        told.clipboardNote = outcome.clipboardNote;
        done(std::move(told));
    });
}

}  // namespace zd
