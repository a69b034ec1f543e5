#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/linux/audio/pulse_connection.h"

namespace zd {

class PulseAudioFileRecorder;

// A PulseAudio record stream from the default source, in the source's own rate and channel map,
// cut into buffers of the tap's size. The tap runs on the connection's loop thread. Started while
// a file recorder made here records, the capture opens no stream of its own: the recorder's
// stream feeds the tap too, and the capture runs until it is stopped or the recording ends.
class PulseAudioCapture final : public AudioCapture {
public:
    // Throws std::invalid_argument without a connection.
    explicit PulseAudioCapture(std::shared_ptr<PulseConnection> connection);
    ~PulseAudioCapture() override;

    bool hasInput() override;
    bool soundServerAvailable() override;
    std::expected<AudioFormat, Error> inputFormat() override;
    std::expected<std::shared_ptr<AudioFileRecorder>, Error> makeFileRecorder(const std::string& path,
                                                                             AudioFormat format) override;
    bool installTap(uint32_t bufferSize, TapBlock block) override;
    bool removeTap() override;
    std::expected<void, Error> start() override;
    void stop() override;
    bool isRunning() const override;

    // With the connection's lock held: the default source's sample format.
    static std::expected<pa_sample_spec, Error> defaultSourceSpec(PulseConnection& connection, pa_context* context);

private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    // With the loop's lock held: ends the capture; a recorder it shared a stream with is handed
    // back to be released once the lock is given up.
    std::shared_ptr<PulseAudioFileRecorder> stopLocked();
    // On the loop's thread: takes the first channel of interleaved frames and hands the tap whole
    // buffers.
    void feedTap(const float* frames, std::size_t frameCount, std::size_t channels);

    std::shared_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    uint32_t channels_ = 1;
    std::weak_ptr<PulseAudioFileRecorder> newestRecorder_;  // under the loop's lock
    std::shared_ptr<PulseAudioFileRecorder> sharedRecorder_;  // whose stream feeds the tap; under the loop's lock

    mutable std::mutex tapMutex_;
    std::shared_ptr<TapBlock> tap_;
    uint32_t bufferSize_ = 256;
    std::vector<float> pending_;  // first-channel samples not yet handed to the tap
    std::vector<float> handout_;  // the buffer the tap is given; on the loop's thread only
};

}  // namespace zd
