#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/microphone_device.h"
#include "platform/audio_devices.h"
#include "platform/settings.h"
#include "runtime/cancellable.h"
#include "runtime/event_bus.h"
#include "runtime/task_queue.h"

namespace zd {

// Lists the audio inputs that make sense for dictation and announces changes of the device set
// and of the default input with "microphoneDevicesChanged" on the main queue, 0.1 s after each
// report of the sound server (one post per report).
//
// Any thread, but the main thread never waits for the sound server (a stopped one would hold it
// for the server's deadline): there the lists are answered at once from the server's last answer
// (nothing before a first one), and the server is asked again on the service's own queue; when
// its answer differs from what the main thread was given, "microphoneDevicesChanged" is posted
// too. On other threads (the recorder's queue) the server is asked in place.
class MicrophoneService : public std::enable_shared_from_this<MicrophoneService> {
public:
    static constexpr Event<> microphoneDevicesChanged{"microphoneDevicesChanged"};


    // Announces on `bus`.
    MicrophoneService(std::shared_ptr<AudioDevices> devices, std::shared_ptr<EventBus> bus);

    // In the server's order: alive inputs with channels, a known transport that is neither
    // virtual nor aggregate, no loopback of an output, and no name of a loopback driver.
    std::vector<MicrophoneDevice> getAvailableMicrophones();
    // The server's handle of the input with that identifier (on Linux the same source name).
    std::optional<std::string> deviceID(const std::string& forUID);
    // The name of the default input, the one a recording without a choice hears (its identifier
    // where it has no name); none when there is none, or on the main thread before a first answer.
    std::optional<std::string> defaultMicrophoneName();
    void startObservingDeviceChanges();
    // Not on the main thread: waits for the sound server.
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
    // default input, unless "useDefaultMic" is on. At every recording start, on the recorder's
    // queue (not the main thread: it waits for the sound server).
    static Selection applyMicrophoneSelection(const std::shared_ptr<MicrophoneService>& service,
                                              const std::shared_ptr<Settings>& defaults);

private:
    // The server's answers: its inputs (none: the list could not be read) and its default input.
    struct Answer {
        std::optional<std::vector<AudioInputDevice>> devices;
        std::optional<std::string> defaultUID;
        bool operator==(const Answer&) const = default;
    };
    std::optional<std::vector<AudioInputDevice>> allDeviceIDs();
    // On the main thread: the last answer, a refresh started. Elsewhere: the server's answer now.
    Answer answer(bool withDefault);
    // Asks the server again on queue_ (one refresh at a time; asks made meanwhile run once more).
    void refresh();
    void notifyDevicesChanged();

    std::shared_ptr<AudioDevices> devices_;
    std::shared_ptr<EventBus> bus_;
    Cancellable observation_;
    std::shared_ptr<TaskQueue> queue_;

    std::mutex mutex_;
    std::optional<Answer> last_;    // the server's last answer
    std::optional<Answer> served_;  // what the main thread was given last
    bool refreshing_ = false, refreshAgain_ = false;
};

}  // namespace zd
