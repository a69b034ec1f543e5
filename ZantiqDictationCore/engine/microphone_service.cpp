/*
 * Serves the sound server's input list and default input, either fresh from AudioDevices on worker
 * threads or from a cached answer on the main thread. answer() and refresh() share last_, served_
 * and the refresh flags under mutex_. Whenever the main thread was handed an answer that a later
 * query contradicts, "microphoneDevicesChanged" is posted on the main loop so the UI asks again.
 * getAvailableMicrophones filters that list. applyMicrophoneSelection then picks a device from it
 * and pushes the pick to the server through setDefaultInputDevice.
 */
#include "engine/microphone_service.h"

#include <algorithm>
#include <cctype>

#include "runtime/task_queue.h"
#include "runtime/thread_assert.h"

namespace zd {

using namespace std::chrono_literals;

MicrophoneService::MicrophoneService(std::shared_ptr<AudioDevices> devices, std::shared_ptr<EventBus> bus)
    : devices_(std::move(devices)), bus_(std::move(bus)), queue_(TaskQueue::serial("com.zantiqdictation.microphones")) {}

// On the main thread, an empty Answer is returned when no query has finished yet.
MicrophoneService::Answer MicrophoneService::answer(bool withDefault) {
    if (TaskQueue::isMainThread()) {
        Answer known;
        {
            std::lock_guard lock(mutex_);
            if (last_) known = *last_;
            // Recording what was served lets later queries compare against it. While served_ stays
            // empty, no query ever counts as a change.
            served_ = known;
        }
        // refresh runs after the lock is released, because refresh takes mutex_ itself.
        refresh();
        return known;
    }
    // The server is asked outside the lock: the main thread takes it too, and never waits.
    Answer now;
    now.devices = devices_->inputDevices();
    if (withDefault) now.defaultUID = devices_->defaultInputUID();
    bool changed;
    {
        std::lock_guard lock(mutex_);
        // A list-only query keeps the cached default. For example, with last_ holding default "A",
        // a call with withDefault false still stores "A" rather than none.
        if (!withDefault && last_) now.defaultUID = last_->defaultUID;
        last_ = now;
        // A change counts only once the main thread has been served something, and the new answer
        // then matches what it sees.
        changed = served_ && *served_ != now;
        if (changed) served_ = now;
    }
    if (changed) TaskQueue::mainLoop()->post([bus = bus_] { bus->post(microphoneDevicesChanged); });
    return now;
}

void MicrophoneService::refresh() {
    {
        std::lock_guard lock(mutex_);
        // A refresh is already running, so this request only asks it to loop once more. At most
        // one task is ever queued.
        if (refreshing_) {
            refreshAgain_ = true;
            return;
        }
        refreshing_ = true;
    }
    // The task holds only a weak reference, so it does not keep the service alive. It copies
    // devices_ and bus_ so the server can be queried without the service.
    std::weak_ptr<MicrophoneService> weak = weak_from_this();
    auto devices = devices_;
    auto bus = bus_;
    queue_->post([weak, devices, bus] {
        for (;;) {
            // The server is queried before locking the service, so a destroyed service costs at
            // most this one query.
            const Answer now{devices->inputDevices(), devices->defaultInputUID()};
            auto self = weak.lock();
            if (!self) return;
            bool changed, again;
            {
                std::lock_guard lock(self->mutex_);
                self->last_ = now;
                changed = self->served_ && *self->served_ != now;
                if (changed) self->served_ = now;
                again = self->refreshAgain_;
                self->refreshAgain_ = false;
                // refreshing_ is cleared under the same lock that reads refreshAgain_. A refresh()
                // arriving after this point sees it false and queues a new task instead of being
                // lost.
                if (!again) self->refreshing_ = false;
            }
            // The main thread was given something else: it is told, and asks again.
            if (changed)
                TaskQueue::mainLoop()->post([bus] { bus->post(microphoneDevicesChanged); });
            if (!again) return;
        }
    });
}

// withDefault false skips the default-input query.
std::optional<std::vector<AudioInputDevice>> MicrophoneService::allDeviceIDs() { return answer(false).devices; }

std::optional<std::string> MicrophoneService::defaultMicrophoneName() {
    const Answer known = answer(true);
    if (!known.defaultUID || !known.devices) return std::nullopt;
    for (const auto& input : *known.devices) {
        // A monitor input never counts as the default microphone, even when its uid matches.
        if (input.uid == *known.defaultUID && !input.isMonitor) return input.name.empty() ? input.uid : input.name;
    }
    return std::nullopt;
}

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
        // Characters go through unsigned char so std::tolower never sees a negative value. Only
        // single-byte letters are lowered.
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.contains("soundflower") || lower.contains("loopback") || lower.contains("blackhole") ||
            lower.contains("vb-audio"))
            continue;
        // The last argument marks built-in transports, which applyMicrophoneSelection prefers.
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

bool MicrophoneService::setDefaultInputDevice(const std::string& deviceID) {
    ZD_ASSERT_NOT_MAIN_THREAD();
    const bool set = devices_->setDefaultInput(deviceID);
    if (set) {
        std::lock_guard lock(mutex_);
        // Updating the cached default lets main-thread answers reflect the new default before the
        // next refresh reports it.
        if (last_) last_->defaultUID = deviceID;
    }
    return set;
}

void MicrophoneService::startObservingDeviceChanges() {
    std::weak_ptr<MicrophoneService> weak = weak_from_this();
    // Every change report does both things: it starts a re-query and it schedules a delayed
    // announcement.
    observation_ = devices_->observeChanges([weak](AudioDevices::Change) {
        if (auto self = weak.lock()) {
            self->refresh();
            self->notifyDevicesChanged();
        }
    });
    // The first answer is on its way before the first list is shown.
    refresh();
}

void MicrophoneService::notifyDevicesChanged() {
    TaskQueue::mainLoop()->postAfter(100ms, [bus = bus_] { bus->post(microphoneDevicesChanged); });
}

MicrophoneService::Selection MicrophoneService::applyMicrophoneSelection(
    const std::shared_ptr<MicrophoneService>& service, const std::shared_ptr<Settings>& defaults) {
    using Outcome = Selection::Outcome;
    ZD_ASSERT_NOT_MAIN_THREAD();
    if (!service) return {};
    // The device list is read before the useDefaultMic check. On this thread that is a fresh query
    // that also updates last_.
    const bool useDefaultMic = defaults && defaults->boolean("useDefaultMic");
    const auto selected = defaults ? defaults->string("selectedMicrophoneID") : std::nullopt;
    const auto microphones = service->getAvailableMicrophones();
    if (useDefaultMic) return {};
    // A stored choice is honoured only while it is among the usable microphones. If setting it
    // fails, control falls through to the fallback.
    if (selected && std::ranges::any_of(microphones, [&](const auto& m) { return m.id() == *selected; })) {
        if (auto id = service->deviceID(*selected); id && service->setDefaultInputDevice(*id)) return {};
    }
    // The built-in microphone is preferred; otherwise the first usable one in server order is
    // taken.
    auto chosen = std::ranges::find_if(microphones, [](const auto& m) { return m.isInternalMicrophone(); });
    if (chosen == microphones.end()) chosen = microphones.begin();
    if (chosen == microphones.end()) return {Outcome::noMicrophone, {}};
    // The result of setting the fallback is not checked, so the outcome is reported the same
    // either way.
    if (auto id = service->deviceID(chosen->id())) service->setDefaultInputDevice(*id);
    // Without a stored choice the fallback is the choice; a stored one that is gone is told.
    if (selected && *selected != chosen->id()) return {Outcome::substituted, chosen->name()};
    return {Outcome::chosen, chosen->name()};
}

}  // namespace zd
