#pragma once

#include <memory>
#include <string>

#include "platform/audio_devices.h"
#include "platform/linux/audio/pulse_connection.h"

namespace zd {

// PulseAudio sources as audio inputs: identifier = source name, name = description, built-in =
// form factor "internal" or bus "pci"; monitors of outputs are marked as such.
class PulseAudioDevices final : public AudioDevices {
public:
    // Throws std::invalid_argument without a connection.
    explicit PulseAudioDevices(std::shared_ptr<PulseConnection> connection);

    std::optional<std::vector<AudioInputDevice>> inputDevices() override;
    std::optional<std::string> defaultInputUID() override;
    bool setDefaultInput(const std::string& uid) override;
    Cancellable observeChanges(ChangeHandler handler) override;

    // The description as shown text: valid UTF-8 (other bytes become U+FFFD), the source name
    // when the description is empty.
    static std::string displayName(const char* description, const char* sourceName);

private:
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace zd
