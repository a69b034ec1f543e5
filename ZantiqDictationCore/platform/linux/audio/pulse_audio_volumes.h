#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/recording_volumes.h"
#include "platform/linux/audio/pulse_connection.h"
#include "platform/linux/audio/volume_restore_file.h"

namespace zd {

// The desktop's volumes through PulseAudio: output = the default sink (volume and mute), input =
// the default source (volume). Percentages are of the normal volume, 0 to 100; any other value,
// and any server failure (an operation the server does not answer within the connection's
// deadline included), changes nothing.
//
// PulseAudio's 100 % is the normal level, not the top, and channels may differ, so a percentage
// cannot carry a device's state. Reading a volume therefore saves the default device's exact
// per-channel volume and mute; the calls of that direction then act on that device, even when the
// default changes meanwhile (headphones plugged in), until the next read. Setting the value the
// read answered puts the saved state back exactly. Setting 100 raises channels below the normal
// level to it and leaves louder ones alone.
//
// With a restore file, a change of a device's volume is written there (its state before, and what
// is set) before it is made, and a change that cannot be written down is not made; putting the
// device back removes it from the file. What a killed run left in the file is put back by
// restoreVolumesOfAnEndedRun() at the next start.
class PulseAudioVolumes final : public RecordingVolumes {
public:
    explicit PulseAudioVolumes(std::shared_ptr<PulseConnection> connection,
                               std::filesystem::path restoreFile = {});

    std::optional<int> outputVolume() override;
    bool setOutputVolume(int percent) override;
    std::optional<int> inputVolume() override;
    bool setInputVolume(int percent) override;
    std::optional<bool> outputMuted() override;

    // Puts back the volumes that an earlier run changed for a recording and never restored (it
    // was killed, crashed or lost its power), exactly as they were, and empties the restore file.
    // A device that is gone, or whose volume was changed by someone else since, is left alone. A
    // file of another running copy of this program is not touched, and one this run cannot act on
    // now (no sound server) is kept for the next start. A file past its bounds is set aside
    // unread. Answers the lines for the log: one per device put back (or not), one for all the
    // devices that are gone. Runs once: a change of a volume before it does it first, and the call
    // then answers that run's lines.
    std::vector<std::string> restoreVolumesOfAnEndedRun() override;

    // Why volume changes were not made since the last call, for the user, once: the restore file
    // could not be written first ("The speakers were not muted during this recording: ...", naming
    // what stood in the way); none when every change was made.
    std::optional<std::string> takeRefusal() override;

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
    std::optional<bool> readMuted();
    bool setVolume(Device device, int percent);
    // With the lock held: writes the device's earlier state and the volume about to be set to the
    // restore file; true without a restore file.
    bool noteBeforeChange(bool sink, const DeviceState& original, const pa_cvolume& applied);
    // With the lock held: the device is back as it was.
    void forgetRestored(bool sink, const std::string& name);
    // With the lock held: restoreVolumesOfAnEndedRun()'s work, once; its lines are kept for it.
    void restoreEndedRunLocked();

    std::shared_ptr<PulseConnection> connection_;
    std::optional<VolumeRestoreFile> restoreFile_;
    std::mutex mutex_;
    std::optional<Saved> savedSink_;
    std::optional<Saved> savedSource_;
    bool refusedSink_ = false, refusedSource_ = false;  // since the last takeRefusal()
    std::optional<VolumeRestoreFile::WriteError> refusalCause_;  // why the restore file was not written
    bool endedRunRestored_ = false;
    std::vector<std::string> restoreLines_;  // of the ended run's restore, until they are asked for
};

}  // namespace zd
