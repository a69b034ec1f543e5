#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_devices.h"

namespace zd::test {

// Input devices the test lists by hand; nothing changes on the machine. The test thread only:
// it sets the list (none: the list cannot be read), refuses default changes, and calls the
// change handler itself.
class FakeAudioDevices : public AudioDevices {
public:
    std::optional<std::vector<AudioInputDevice>> devices = std::vector<AudioInputDevice>{};
    std::optional<std::string> defaultInput;
    std::vector<std::string> setCalls;  // every identifier asked to become the default
    bool refuseSet = false;
    ChangeHandler handler;

    std::optional<std::vector<AudioInputDevice>> inputDevices() override { return devices; }
    std::optional<std::string> defaultInputUID() override { return defaultInput; }
    bool setDefaultInput(const std::string& uid) override {
        setCalls.push_back(uid);
        if (refuseSet) return false;
        defaultInput = uid;
        return true;
    }
    Cancellable observeChanges(ChangeHandler h) override {
        handler = std::move(h);
        return Cancellable([this] { handler = nullptr; });
    }
};

inline AudioInputDevice inputDevice(std::string uid, std::string name,
                                    AudioInputDevice::Transport transport = AudioInputDevice::Transport::usb,
                                    uint32_t channels = 1, bool monitor = false, bool alive = true) {
    AudioInputDevice d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.transport = transport;
    d.inputChannels = channels;
    d.isMonitor = monitor;
    d.isAlive = alive;
    return d;
}

}  // namespace zd::test
