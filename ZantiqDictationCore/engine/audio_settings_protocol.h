#pragma once

#include <optional>

namespace zd {

// The system volumes around a recording: read, set, lowered/boosted at the start and put back.
// The calls wait on the sound server: any thread but the main one.
class AudioSettingsProtocol {
public:
    virtual ~AudioSettingsProtocol() = default;
    virtual std::optional<int> getCurrentSpeakerLevel() = 0;
    virtual std::optional<int> getCurrentMicLevel() = 0;
    virtual void setSpeakerLevel(int level) = 0;
    virtual void setMicLevel(int level) = 0;
    virtual void prepareForRecording() = 0;
    virtual void restoreAudioLevels() = 0;
};

}  // namespace zd
