/*
 * Presents the microphone choice and the recording sound settings. Stored values are loaded into
 * the observable settings, each later assignment writes its key back, and the device list is
 * refreshed whenever the bus reports a change of microphone devices. After such a change, when no
 * microphone is selected, the internal microphone is chosen, or the first listed device when none
 * is internal.
 */
#include "viewmodels/sound_preferences_view_model.h"

#include <algorithm>

#include "foundation/settings_accessors.h"

namespace zd {

SoundPreferencesViewModel::SoundPreferencesViewModel(std::shared_ptr<MicrophoneService> microphoneService,
                                                     std::shared_ptr<Settings> settings, std::shared_ptr<EventBus> bus)
    : microphoneService_(std::move(microphoneService)), settings_(std::move(settings)), bus_(std::move(bus)) {
    // Reading the stored values writes nothing back: the write actions are installed afterwards.
    useDefaultMic.set(settings_->boolean(useDefaultMicKey));
    selectedMicrophoneID.set(settings_->string(selectedMicrophoneIDKey));
    muteOutputDuringRecording.set(zd::muteOutputDuringRecording(*settings_));
    boostMicDuringRecording.set(zd::boostMicDuringRecording(*settings_));

    // An absent id removes the key instead of storing a value, so the next load reads no selection
    // again.
    selectedMicrophoneID.didSet([this](const std::optional<std::string>& id) {
        if (id) {
            settings_->set(selectedMicrophoneIDKey, *id);
        } else {
            settings_->remove(selectedMicrophoneIDKey);
        }
    });
    useDefaultMic.didSet([this](bool on) { settings_->set(useDefaultMicKey, on); });
    muteOutputDuringRecording.didSet([this](bool on) { settings_->set(muteOutputKey, on); });
    boostMicDuringRecording.didSet([this](bool on) { settings_->set(boostMicKey, on); });

    publishes(availableMicrophones);
    publishes(selectedMicrophoneID);
    publishes(useDefaultMic);
    publishes(muteOutputDuringRecording);
    publishes(boostMicDuringRecording);

    // Loaded after publishes(), so this first list already sends objectWillChange.
    availableMicrophones = microphoneService_->getAvailableMicrophones();
    // The handler captures this without ownership; the destructor removes the observer so the bus
    // stops calling into the view model once it is gone.
    observer_ = bus_->observe(MicrophoneService::microphoneDevicesChanged, nullptr, [this] { handleDeviceChange(); });
}

SoundPreferencesViewModel::~SoundPreferencesViewModel() { bus_->remove(observer_); }

void SoundPreferencesViewModel::loadAvailableMicrophones() {
    availableMicrophones = microphoneService_->getAvailableMicrophones();
}

void SoundPreferencesViewModel::ensureInternalMicIfNeeded() {
    // Any selection is kept, even the id of a device that is no longer listed.
    if (selectedMicrophoneID.get()) return;
    const auto devices = availableMicrophones.get();
    if (devices.empty()) return;
    auto internal = std::ranges::find_if(devices, &MicrophoneDevice::isInternalMicrophone);
    // For example, devices [USB, Internal] select Internal, while [USB, Headset] with none
    // internal select USB; the assignment stores the id in settings through didSet.
    selectedMicrophoneID = (internal != devices.end() ? *internal : devices.front()).id();
}

void SoundPreferencesViewModel::handleDeviceChange() {
    loadAvailableMicrophones();
    if (!selectedMicrophoneID.get()) ensureInternalMicIfNeeded();
}

}  // namespace zd
