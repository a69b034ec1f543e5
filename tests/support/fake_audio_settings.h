#pragma once

#include <atomic>
#include <optional>

#include "engine/audio_settings_protocol.h"

namespace zd::test {

// Volumes that stay at 50 and count the preparations for a recording and the restores after it.
class FakeAudioSettings : public AudioSettingsProtocol {
public:
    std::atomic<int> prepares{0}, restores{0};

    std::optional<int> getCurrentSpeakerLevel() override { return 50; }
    std::optional<int> getCurrentMicLevel() override { return 50; }
    void setSpeakerLevel(int) override {}
    void setMicLevel(int) override {}
    void prepareForRecording() override { ++prepares; }
    void restoreAudioLevels() override { ++restores; }
};

}  // namespace zd::test
