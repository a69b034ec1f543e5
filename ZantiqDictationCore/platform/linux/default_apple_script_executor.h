#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/apple_script_executing.h"
#include "platform/linux/pulse_connection.h"

namespace zd {

// Understands exactly the five volume texts and applies them through PulseAudio: output = a sink
// (volume and mute), input = a source (volume). Volumes in the texts are percentages of the normal
// volume, 0 to 100. Any other text, and any server failure, gives none.
//
// PulseAudio's 100 % is the normal level, not the top, and channels may differ, so a percentage
// cannot carry a device's state. Reading a volume therefore saves the default device's exact
// per-channel volume and mute; the texts of that direction then act on that device, even when the
// default changes meanwhile (headphones plugged in), until the next read. Setting the value the
// read answered puts the saved state back exactly. Setting 100 raises channels below the normal
// level to it and leaves louder ones alone.
class DefaultAppleScriptExecutor final : public AppleScriptExecuting {
public:
    explicit DefaultAppleScriptExecutor(std::shared_ptr<PulseConnection> connection = PulseConnection::shared());

    std::optional<int> execute(const std::string& source) override;

    struct DeviceState {
        std::string name;
        pa_cvolume volume{};
        int muted = 0;
    };

private:
    enum class Device { sink, source };
    struct Saved {
        DeviceState state;
        int answered = 0;  // the percentage the read gave
    };

    std::optional<int> readVolume(Device device);
    std::optional<int> readMuted();
    std::optional<int> setVolume(Device device, int percent);

    std::shared_ptr<PulseConnection> connection_;
    std::mutex mutex_;
    std::optional<Saved> savedSink_;
    std::optional<Saved> savedSource_;
};

}  // namespace zd
