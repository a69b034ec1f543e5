#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zd {

// Records the default input into one WAV file in the input's native rate and channel count, with
// a level meter. Made by AudioCapture::makeFileRecorder().
class AudioFileRecorder {
public:
    // Called once per recording after stop(), on a worker thread (never the caller of stop()),
    // with whether the file holds a complete recording.
    using FinishHandler = std::function<void(bool successfully)>;

    virtual ~AudioFileRecorder() = default;

    virtual void setFinishHandler(FinishHandler handler) = 0;
    // Creates the file and connects to the input, ready to record at once. False on failure.
    virtual bool prepareToRecord() = 0;
    // Starts writing. False when not prepared or the input refused.
    virtual bool record() = 0;
    // True from record() until stop(), also when the input went away meanwhile (the file then
    // simply holds what arrived).
    virtual bool isRecording() const = 0;
    // Ends the recording, closes the file and schedules the finish handler. Harmless when not
    // recording (no finish is delivered then).
    virtual void stop() = 0;

    // True once the input went away during the recording (the microphone was unplugged, the sound
    // server stopped): the file holds only what arrived before.
    virtual bool inputWasLost() const { return false; }
    // The input the sound server moved the recording to when its own went away during the
    // recording (its name as the user knows it); none while it records from the one it began with.
    virtual std::optional<std::string> inputMovedTo() const { return std::nullopt; }

    virtual void setMeteringEnabled(bool enabled) = 0;
    // Takes the meter reading over the samples that arrived since the previous update.
    virtual void updateMeters() = 0;
    // The mean power of the channel at the last update in dBFS: 0 at full scale, -160 for silence.
    virtual float averagePower(int channel) const = 0;
};

}  // namespace zd
