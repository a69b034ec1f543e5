#pragma once

#include <memory>
#include <optional>

#include "engine/audio_settings_protocol.h"
#include "platform/apple_script_executing.h"
#include "platform/settings.h"

namespace zd {

// Silences the output and raises the microphone during a recording through the volume scripts,
// and puts them back afterwards: the output exactly when it was lowered here (whatever the
// setting says by then), the input whenever it was saved.
class AudioSettings : public AudioSettingsProtocol, public std::enable_shared_from_this<AudioSettings> {
public:
    AudioSettings(std::shared_ptr<AppleScriptExecuting> scriptExecutor, std::shared_ptr<Settings> settings);
    ~AudioSettings() override;

    std::optional<int> getCurrentSpeakerLevel() override;
    std::optional<int> getCurrentMicLevel() override;
    void setSpeakerLevel(int level) override;
    void setMicLevel(int level) override;
    void prepareForRecording() override;
    void restoreAudioLevels() override;

    // Puts back the volumes of every AudioSettings that holds saved ones; for quitting in the
    // middle of a recording (the menu's Quit, SIGTERM, SIGINT, SIGHUP).
    static void restoreAllAudioLevels();

private:
    bool muteSetting() const;
    bool boostSetting() const;
    void registerForTermination();

    std::optional<int> originalSpeakerLevel_;
    std::optional<int> originalMicLevel_;
    std::optional<bool> originalOutputMuted_;
    bool loweredSpeaker_ = false;
    std::shared_ptr<AppleScriptExecuting> scriptExecutor_;
    std::shared_ptr<Settings> settings_;
};

}  // namespace zd
