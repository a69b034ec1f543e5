#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/microphone_device.h"
#include "platform/audio_devices.h"
#include "platform/settings.h"
#include "runtime/cancellable.h"

namespace zd {

// Lists the audio inputs that make sense for dictation and announces changes of the device set
// and of the default input with "microphoneDevicesChanged" on the main queue, 0.1 s after each
// report of the sound server (one post per report).
class MicrophoneService : public std::enable_shared_from_this<MicrophoneService> {
public:
    static constexpr const char* microphoneDevicesChanged = "microphoneDevicesChanged";


    explicit MicrophoneService(std::shared_ptr<AudioDevices> devices);

    // In the server's order: alive inputs with channels, a known transport that is neither
    // virtual nor aggregate, no loopback of an output, and no name of a loopback driver.
    std::vector<MicrophoneDevice> getAvailableMicrophones();
    // The server's handle of the input with that identifier (on Linux the same source name).
    std::optional<std::string> deviceID(const std::string& forUID);
    void startObservingDeviceChanges();
    bool setDefaultInputDevice(const std::string& deviceID);

    // What a recording start records from.
    struct Selection {
        enum class Outcome {
            chosen,         // the user's choice, or the system default when "useDefaultMic" is on
            substituted,    // the chosen microphone is gone: `deviceName` is used instead
            noMicrophone,   // no usable microphone is connected
        };
        Outcome outcome = Outcome::chosen;
        std::string deviceName;
    };

    // Makes the user's chosen microphone (else the built-in one, else the first) the system's
    // default input, unless "useDefaultMic" is on. Main thread, at every recording start.
    static Selection applyMicrophoneSelection(const std::shared_ptr<MicrophoneService>& service,
                                              const std::shared_ptr<Settings>& defaults);

private:
    std::optional<std::vector<AudioInputDevice>> allDeviceIDs();
    void notifyDevicesChanged();

    std::shared_ptr<AudioDevices> devices_;
    Cancellable observation_;
};

}  // namespace zd
