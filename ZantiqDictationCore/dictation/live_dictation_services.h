#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dictation/completer.h"
#include "dictation/dictation_permissions.h"
#include "dictation/dictation_presets.h"
#include "dictation/dictation_recorder.h"
#include "dictation/dictation_road.h"
#include "dictation/failed_recordings.h"
#include "dictation/text_inserter.h"
#include "dictation/transcriber.h"

namespace zd {

class AppContainer;
class AudioCapture;
class AudioConverter;
class Clipboard;
class ConfigManager;
class KeyPoster;
class MicrophoneService;
class RichText;
class Workspace;
class LoggerProtocol;
class ModelPresetService;
class PermissionService;
class QueuedDictationRecorder;
class RecordingVolumes;
class CompletionService;
class Settings;
class TextService;
class WhisperIntegration;

// The machine's side of the dictation road: the microphone recorder over its own volume
// settings (its waits on the sound server on a queue of its own), local transcription with a 30 s
// preload time-out, the completion service and the text insertion over the container's context
// service and the desktop's backends, the permission and preset services, and the
// failed-recordings folder beside the models. Built once per run by the program's root, from
// what it hands in; main thread unless an interface says otherwise.
class LiveDictationServices : public DictationRecorder,
                              public DictationPermissions,
                              public DictationPresets,
                              public Transcriber,
                              public Completer,
                              public TextInserter {
public:
    // The process's services the road runs over, built by the composition root.
    struct Services {
        std::shared_ptr<AppContainer> container;
        std::shared_ptr<PermissionService> permissions;
        std::shared_ptr<ModelPresetService> presets;
        std::shared_ptr<Settings> settings;
        std::shared_ptr<LoggerProtocol> logger;
        std::shared_ptr<ConfigManager> config;
        std::shared_ptr<MicrophoneService> microphones;
        std::shared_ptr<AudioConverter> converter;
        // The sound server's capture and volumes the recorder uses.
        std::shared_ptr<AudioCapture> capture;
        std::shared_ptr<RecordingVolumes> volumes;
        // The desktop's backends the insertion uses.
        std::shared_ptr<Clipboard> clipboard;
        std::shared_ptr<RichText> richText;
        std::shared_ptr<KeyPoster> keyPoster;
        std::shared_ptr<Workspace> workspace;
    };

    explicit LiveDictationServices(Services services);
    ~LiveDictationServices() override;

    FailedRecordings& failedRecordings() { return *failedRecordings_; }
    // These services as the dictation's road, logging to `logger`.
    DictationRoad road(LoggerProtocol& logger) {
        return {*this, *this, *this, *this, *this, *this, *failedRecordings_, logger};
    }

    // DictationRecorder
    bool isRecording() const override;
    bool soundArrived() const override;
    std::expected<Started, Error> startRecording() override;
    void setStartFollowUpHandler(StartFollowUpHandler handler) override;
    void stopRecording(StopCompletion completion) override;
    void setLevelHandlers(std::function<void(float)> level,
                          std::function<void(const std::vector<float>&)> spectrum) override;
    void preWarmAudioEngine() override;
    std::vector<std::filesystem::path> keepUnfinishedRecordings() override;
    void keepRecordingForTermination() override;

    // DictationPermissions
    bool hasAccessibility() override;
    bool hasMicrophone() override;
    bool checkAndPromptAccessibility() override;
    void checkAndPromptMicrophone(std::function<void(bool granted)> done) override;

    // DictationPresets
    std::optional<ModelPreset> selectedPreset() override;
    std::vector<ModelPreset> modelPresets() override;
    void setSelectedPreset(const ModelPreset& preset) override;
    std::filesystem::path modelLocation(const ModelPreset& preset) override;

    // Transcriber
    void preloadModel(const std::string& modelPath) override;
    TranscriptionOutcome transcribe(const std::string& audioPath, const std::string& modelPath,
                                    const std::optional<std::string>& language, const StopRequest& stop) override;
    bool waitUntilIdle(std::chrono::milliseconds bound) override;
    double audioDuration(const std::string& audioPath) override;

    // Completer
    std::expected<std::string, Error> complete(const TranscriptionResult& result,
                                               const std::string& languageCode) override;

    // TextInserter
    void insertText(const std::string& text, std::function<void(Outcome)> done) override;
    void expectText() override;

private:
    Services services_;
    // One for the whole road: the recorder keeps into it too.
    std::shared_ptr<FailedRecordings> failedRecordings_;
    std::shared_ptr<QueuedDictationRecorder> recorder_;
    std::shared_ptr<WhisperIntegration> whisperIntegration_;
    std::shared_ptr<TextService> textService_;
    std::shared_ptr<CompletionService> completionService_;
};

}  // namespace zd
