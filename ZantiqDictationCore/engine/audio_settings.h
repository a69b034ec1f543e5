#pragma once

#include <memory>
#include <optional>

#include "engine/audio_settings_protocol.h"
#include "platform/settings.h"
#include "platform/system_volumes.h"

namespace zd {

// Silences the output and raises the microphone during a recording through the system volumes,
// and puts them back afterwards: the output exactly when it was lowered here (whatever the
// setting says by then), the input whenever it was saved. Waits on the sound server: called on
// the recorder's queue (or another worker), never on the main thread.
class AudioSettings : public AudioSettingsProtocol, public std::enable_shared_from_this<AudioSettings> {
public:
    AudioSettings(std::shared_ptr<SystemVolumes> volumes, std::shared_ptr<Settings> settings);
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
    std::shared_ptr<SystemVolumes> volumes_;
    std::shared_ptr<Settings> settings_;
};

}  // namespace zd
