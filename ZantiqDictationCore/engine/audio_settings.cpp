/*
 * Saves the system output and input levels when a recording starts. Depending on the settings, it
 * then silences the output and raises the input to 100, and it puts the saved values back on
 * restore. The saved optionals serve two purposes: they block a second save, and they mark the
 * instance as needing a restore. Any instance that saves a level is kept as a weak reference in a
 * process-wide registry. A termination hook, added once, restores every instance in the registry
 * that is still alive and holds saved levels.
 */
#include "engine/audio_settings.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/termination_hooks.h"

namespace zd {
namespace {

// Every AudioSettings alive, for restoring on termination.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<AudioSettings>> live;
};
Registry& registry() {
    // Allocated once and never deleted, so the registry stays usable even while statics are being
    // destroyed.
    static auto* r = new Registry;
    return *r;
}

}  // namespace

AudioSettings::AudioSettings(std::shared_ptr<SystemVolumes> volumes, std::shared_ptr<Settings> settings)
    : volumes_(std::move(volumes)), settings_(std::move(settings)) {}

AudioSettings::~AudioSettings() = default;

bool AudioSettings::muteSetting() const {
    // A missing settings object or a missing key counts as on; only a stored false turns muting
    // off.
    return !settings_ || !settings_->contains("muteOutputDuringRecording") ||
           settings_->boolean("muteOutputDuringRecording");
}

bool AudioSettings::boostSetting() const {
    return !settings_ || !settings_->contains("boostMicDuringRecording") ||
           settings_->boolean("boostMicDuringRecording");
}

std::optional<int> AudioSettings::getCurrentSpeakerLevel() { return volumes_->outputVolume(); }

std::optional<int> AudioSettings::getCurrentMicLevel() { return volumes_->inputVolume(); }

// Clamped to 0..100: for example, 130 becomes 100 and -5 becomes 0.
void AudioSettings::setSpeakerLevel(int level) { volumes_->setOutputVolume(std::clamp(level, 0, 100)); }

void AudioSettings::setMicLevel(int level) { volumes_->setInputVolume(std::clamp(level, 0, 100)); }

void AudioSettings::prepareForRecording() {
    // A second call before a restore keeps the first saved levels, so the restore still returns
    // the pre-recording values.
    if (originalSpeakerLevel_ || originalMicLevel_) return;
    originalSpeakerLevel_ = getCurrentSpeakerLevel();
    originalMicLevel_ = getCurrentMicLevel();
    originalOutputMuted_ = volumes_->outputMuted();
    if (originalSpeakerLevel_ || originalMicLevel_) registerForTermination();
    // Nothing is changed unless both levels were read.
    if (!originalSpeakerLevel_ || !originalMicLevel_) return;
    // Lowers the output only when it is audible: the level is above 0 and the output is known to
    // be unmuted.
    if (*originalSpeakerLevel_ > 0 && muteSetting() && originalOutputMuted_ == std::optional<bool>(false)) {
        setSpeakerLevel(0);
        loweredSpeaker_ = true;
    }
    if (boostSetting()) setMicLevel(100);
}

void AudioSettings::restoreAudioLevels() {
    // The output goes back when it was lowered here, even if the setting was switched off since.
    if (originalSpeakerLevel_ && originalOutputMuted_ == std::optional<bool>(false) &&
        (loweredSpeaker_ || muteSetting()))
        setSpeakerLevel(*originalSpeakerLevel_);
    if (originalMicLevel_) setMicLevel(*originalMicLevel_);
    originalSpeakerLevel_.reset();
    originalMicLevel_.reset();
    originalOutputMuted_.reset();
    loweredSpeaker_ = false;
}

void AudioSettings::registerForTermination() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Drops instances that have since been destroyed, so the list does not grow.
    std::erase_if(r.live, [](const auto& weak) { return weak.expired(); });
    const auto self = weak_from_this();
    if (self.expired()) return;  // not owned by a shared_ptr: nothing can reach it at exit
    for (const auto& weak : r.live)
        if (!weak.owner_before(self) && !self.owner_before(weak)) return;
    r.live.push_back(self);
    static std::once_flag once;
    std::call_once(once, [] { TerminationHooks::add([] { AudioSettings::restoreAllAudioLevels(); }); });
}

void AudioSettings::restoreAllAudioLevels() {
    std::vector<std::shared_ptr<AudioSettings>> live;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& weak : r.live)
            if (auto s = weak.lock()) live.push_back(s);
    }
    for (const auto& settings : live)
        if (settings->originalSpeakerLevel_ || settings->originalMicLevel_) settings->restoreAudioLevels();
}

}  // namespace zd
