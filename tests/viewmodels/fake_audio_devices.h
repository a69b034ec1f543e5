#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_devices.h"

namespace zd::test {

// Input devices the test lists by hand; nothing changes on the machine.
class FakeAudioDevices : public AudioDevices {
public:
    std::vector<AudioInputDevice> devices;
    std::optional<std::vector<AudioInputDevice>> inputDevices() override { return devices; }
    std::optional<std::string> defaultInputUID() override { return std::nullopt; }
    bool setDefaultInput(const std::string&) override { return true; }
    Cancellable observeChanges(ChangeHandler) override { return {}; }
};

}  // namespace zd::test
