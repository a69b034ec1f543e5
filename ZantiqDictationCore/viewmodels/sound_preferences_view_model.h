#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/microphone_service.h"
#include "foundation/microphone_device.h"
#include "foundation/settings_accessors.h"
#include "platform/settings.h"
#include "runtime/event_bus.h"
#include "viewmodels/observable_setting.h"
#include "viewmodels/observable_object.h"

namespace zd {

// The Sound tab: the usable microphones, the chosen one, whether the system default is used
// instead, and muting and boosting during a recording. Every assignment of a setting is written to
// the settings store at once; the recorder and the volume control read the same keys. The list
// follows "microphoneDevicesChanged" while the object lives. Main thread only.
class SoundPreferencesViewModel : public ObservableObject {
public:
    static constexpr const char* selectedMicrophoneIDKey = SettingsKeys::selectedMicrophoneID;
    static constexpr const char* useDefaultMicKey = SettingsKeys::useDefaultMic;
    static constexpr const char* muteOutputKey = SettingsKeys::muteOutputDuringRecording;
    static constexpr const char* boostMicKey = SettingsKeys::boostMicDuringRecording;

    // Follows the device changes announced on `bus`.
    SoundPreferencesViewModel(std::shared_ptr<MicrophoneService> microphoneService, std::shared_ptr<Settings> settings,
                              std::shared_ptr<EventBus> bus);
    ~SoundPreferencesViewModel() override;

    ObservableValue<std::vector<MicrophoneDevice>> availableMicrophones;
    ObservableSetting<std::optional<std::string>> selectedMicrophoneID;
    ObservableSetting<bool> useDefaultMic{false};
    ObservableSetting<bool> muteOutputDuringRecording{true};
    ObservableSetting<bool> boostMicDuringRecording{true};

    void loadAvailableMicrophones();
    // Chooses the first built-in microphone (else the first one) when none is chosen; a chosen
    // device is kept even when it is no longer connected.
    void ensureInternalMicIfNeeded();
    // The handler of "microphoneDevicesChanged".
    void handleDeviceChange();

private:
    std::shared_ptr<MicrophoneService> microphoneService_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<EventBus> bus_;
    EventBus::Token observer_;
};

}  // namespace zd
