#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/audio_file_recorder.h"
#include "platform/linux/audio/pulse_connection.h"
#include "platform/unique_fd.h"

typedef struct sf_private_tag SNDFILE;

namespace zd {

// Records the default source into a 16-bit WAV file with libsndfile. The stream is connected
// corked at preparation so that recording starts with one uncork; its fragments are short enough
// that a level tap sharing it gets new samples for every frame of the screen. The sound server hands over a
// few milliseconds at a time; they are gathered and written a tenth of a second at a time, and
// what is gathered when the recording stops is written before the file is closed. While the file
// is open for writing it carries an exclusive flock, which tells a later run's search for
// unfinished recordings that it is in use.
class PulseAudioFileRecorder final : public AudioFileRecorder,
                                     public std::enable_shared_from_this<PulseAudioFileRecorder> {
public:
    PulseAudioFileRecorder(std::shared_ptr<PulseConnection> connection, std::string path, AudioFormat format);
    ~PulseAudioFileRecorder() override;

    void setFinishHandler(FinishHandler handler) override;
    bool prepareToRecord() override;
    bool record() override;
    bool isRecording() const override { return recording_.load(); }
    void stop() override;
    bool inputWasLost() const override { return inputLost_.load(); }
    std::optional<std::string> inputMovedTo() const override;
    void setMeteringEnabled(bool enabled) override { metering_ = enabled; }

    // The recorded frames as they come, interleaved, for a level tap that shares this stream
    // instead of opening a second one: called on the loop's thread with its lock held, after the
    // frames went to the file. Set and cleared with the loop's lock held.
    using Listener = std::function<void(const float* frames, std::size_t frameCount, std::size_t channels)>;
    void setListenerLocked(Listener listener) { listener_ = std::move(listener); }
    void updateMeters() override;
    float averagePower(int channel) const override;

private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    // The server moved the stream to another source (its own was removed): which one, by its
    // description once the server has told it.
    static void onMoved(pa_stream* stream, void* self);
    void closeStreamLocked();
    void releaseFileLock();
    // With the loop's lock held: writes the gathered frames to the file.
    void writeGatheredLocked();

    std::shared_ptr<PulseConnection> connection_;
    std::string path_;
    AudioFormat format_;
    FinishHandler finishHandler_;
    pa_stream* stream_ = nullptr;
    SNDFILE* file_ = nullptr;
    bool prepared_ = false;
    std::atomic<bool> recording_{false};
    std::atomic<bool> metering_{false};
    std::atomic<bool> inputLost_{false};
    mutable std::mutex movedMutex_;
    std::optional<std::string> movedTo_;
    UniqueFd lockFd_;
    bool writeFailed_ = false;
    Listener listener_;
    std::vector<float> gathered_;  // interleaved frames not yet written; on the loop's thread
    std::size_t writeSamples_ = 0;  // how many samples make one write

    mutable std::mutex meterMutex_;
    double sumSquares_ = 0;
    std::size_t samples_ = 0;
    float averagePower_ = -160.0f;
};

}  // namespace zd
