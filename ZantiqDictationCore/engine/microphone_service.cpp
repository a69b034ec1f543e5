#include "engine/microphone_service.h"

#include <algorithm>
#include <cctype>

#include "runtime/dispatch_queue.h"
#include "runtime/notification_center.h"

namespace zd {

using namespace std::chrono_literals;

MicrophoneService::MicrophoneService(std::shared_ptr<AudioDevices> devices) : devices_(std::move(devices)) {}

std::optional<std::vector<AudioInputDevice>> MicrophoneService::allDeviceIDs() { return devices_->inputDevices(); }

std::vector<MicrophoneDevice> MicrophoneService::getAvailableMicrophones() {
    std::vector<MicrophoneDevice> result;
    auto devices = allDeviceIDs();
    if (!devices) return result;
    using Transport = AudioInputDevice::Transport;
    for (const auto& device : *devices) {
        if (!device.isAlive || device.isMonitor || device.inputChannels == 0) continue;
        if (device.uid.empty() || device.name.empty()) continue;
        if (device.transport == Transport::unknown || device.transport == Transport::virtualDevice ||
            device.transport == Transport::aggregate)
            continue;
        std::string lower = device.name;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.contains("soundflower") || lower.contains("loopback") || lower.contains("blackhole") ||
            lower.contains("vb-audio"))
            continue;
        result.emplace_back(device.uid, device.name, device.transport == Transport::builtIn);
    }
    return result;
}

std::optional<std::string> MicrophoneService::deviceID(const std::string& forUID) {
    auto devices = allDeviceIDs();
    if (!devices) return std::nullopt;
    for (const auto& device : *devices)
        if (device.uid == forUID) return device.uid;
    return std::nullopt;
}

bool MicrophoneService::setDefaultInputDevice(const std::string& deviceID) { return devices_->setDefaultInput(deviceID); }

void MicrophoneService::startObservingDeviceChanges() {
    std::weak_ptr<MicrophoneService> weak = weak_from_this();
    observation_ = devices_->observeChanges([weak](AudioDevices::Change) {
        if (auto self = weak.lock()) self->notifyDevicesChanged();
    });
}

void MicrophoneService::notifyDevicesChanged() {
    DispatchQueue::main()->asyncAfter(100ms, [] { NotificationCenter::defaultCenter().post(microphoneDevicesChanged); });
}

MicrophoneService::Selection MicrophoneService::applyMicrophoneSelection(
    const std::shared_ptr<MicrophoneService>& service, const std::shared_ptr<Settings>& defaults) {
    using Outcome = Selection::Outcome;
    if (!service) return {};
    const bool useDefaultMic = defaults && defaults->boolean("useDefaultMic");
    const auto selected = defaults ? defaults->string("selectedMicrophoneID") : std::nullopt;
    const auto microphones = service->getAvailableMicrophones();
    if (useDefaultMic) return {};
    if (selected && std::ranges::any_of(microphones, [&](const auto& m) { return m.id() == *selected; })) {
        if (auto id = service->deviceID(*selected); id && service->setDefaultInputDevice(*id)) return {};
    }
    auto chosen = std::ranges::find_if(microphones, [](const auto& m) { return m.isInternalMicrophone(); });
    if (chosen == microphones.end()) chosen = microphones.begin();
    if (chosen == microphones.end()) return {Outcome::noMicrophone, {}};
    if (auto id = service->deviceID(chosen->id())) service->setDefaultInputDevice(*id);
    // Without a stored choice the fallback is the choice; a stored one that is gone is told.
    if (selected && *selected != chosen->id()) return {Outcome::substituted, chosen->name()};
    return {Outcome::chosen, chosen->name()};
}

}  // namespace zd
