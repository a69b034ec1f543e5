#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancellable.h"

namespace zd {

// One audio input as the sound server describes it.
struct AudioInputDevice {
    enum class Transport { unknown, builtIn, usb, bluetooth, virtualDevice, aggregate, other };

    std::string uid;   // stable identifier (the source name)
    std::string name;  // the description shown to people, valid UTF-8
    Transport transport = Transport::unknown;
    uint32_t inputChannels = 0;
    bool isAlive = true;
    bool isMonitor = false;  // a loopback of an output

    bool operator==(const AudioInputDevice&) const = default;
};

class AudioDevices {
public:
    enum class Change { anyProperty, defaultInput };
    using ChangeHandler = std::function<void(Change)>;

    virtual ~AudioDevices() = default;

    // The inputs in the server's order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioInputDevice>> inputDevices() = 0;
    virtual std::optional<std::string> defaultInputUID() = 0;
    // Makes the input with that identifier the system-wide default; false on failure.
    virtual bool setDefaultInput(const std::string& uid) = 0;
    // Reports each change of the device set (anyProperty) and of the default input (both kinds),
    // on the server connection's thread, until the Cancellable ends.
    virtual Cancellable observeChanges(ChangeHandler handler) = 0;
};

}  // namespace zd
