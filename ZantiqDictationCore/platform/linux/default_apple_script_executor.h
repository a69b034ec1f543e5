#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/apple_script_executing.h"
#include "platform/linux/pulse_connection.h"

namespace zd {

// Understands exactly the five volume texts and applies them through PulseAudio: output = the
// default sink (volume and mute), input = the default source (volume). Volumes are percentages of
// the normal volume, 0 to 100. Any other text, and any server failure, gives none.
class DefaultAppleScriptExecutor final : public AppleScriptExecuting {
public:
    explicit DefaultAppleScriptExecutor(std::shared_ptr<PulseConnection> connection = PulseConnection::shared());

    std::optional<int> execute(const std::string& source) override;

private:
    enum class Device { sink, source };
    std::optional<int> readVolume(Device device);
    std::optional<int> readMuted();
    std::optional<int> setVolume(Device device, int percent);

    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace zd
