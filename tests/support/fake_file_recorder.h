/*
 * Stands in for an audio file recorder. prepareToRecord() writes an empty WAV at `path`, record()
 * marks it recording, and stop() rewrites the file with `seconds` of tone and then calls the
 * finish handler from the worker pool. Flags let a test fail preparation or recording, report a
 * lost or moved input and choose the finish result. Metering only counts updateMeters() calls and
 * reports `power` for any channel.
 */
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/audio_file_recorder.h"
#include "runtime/task_queue.h"

namespace zd::test {

// A file recorder that writes a real 48 kHz stereo WAV of `seconds` of tone when stopped, and
// delivers the finish on a worker thread like the real one.
class FakeFileRecorder : public AudioFileRecorder, public std::enable_shared_from_this<FakeFileRecorder> {
public:
    FakeFileRecorder(std::string path, AudioFormat format) : path(std::move(path)), format(format) {}
    std::string path;
    AudioFormat format;
    bool failPrepare = false, failRecord = false, finishSuccessfully = true, inputLost = false;
    std::optional<std::string> movedTo;  // the input the server went on with, as inputMovedTo() says
    double seconds = 0.5;
    float power = -20.0f;
    std::atomic<bool> recording{false};
    std::atomic<int> meterUpdates{0};
    FinishHandler finish;

    void setFinishHandler(FinishHandler handler) override { finish = std::move(handler); }
    bool prepareToRecord() override {
        if (failPrepare) return false;
        writeWav(0);
        return true;
    }
    bool record() override {
        if (failRecord) return false;
        recording = true;
        return true;
    }
    bool isRecording() const override { return recording; }
    void stop() override {
        // exchange() lets only the first stop after a successful record() write the file and
        // finish; a second stop, or one without record(), does nothing.
        if (!recording.exchange(false)) return;
        writeWav(seconds);
        // This needs the recorder to be owned by a shared_ptr; the captured pointer keeps it alive
        // until the posted handler has run.
        auto self = shared_from_this();
        TaskQueue::workerPool()->post([self] {
            if (self->finish) self->finish(self->finishSuccessfully);
        });
    }
    bool inputWasLost() const override { return inputLost; }
    std::optional<std::string> inputMovedTo() const override { return movedTo; }
    void setMeteringEnabled(bool) override {}
    void updateMeters() override { ++meterUpdates; }
    float averagePower(int) const override { return power; }

    void writeWav(double length) const {
        SF_INFO info{};
        info.samplerate = static_cast<int>(format.sampleRate);
        info.channels = static_cast<int>(format.channelCount);
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) return;
        // At 48000 Hz and 0.5 s this is 24000 frames, which is 48000 floats in stereo. Each
        // frame's channels share one sample of a 300 Hz sine at amplitude 0.3.
        const auto frames = static_cast<std::size_t>(format.sampleRate * length);
        std::vector<float> data(frames * format.channelCount);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 300.0f * (i / format.channelCount) / 48000.0f);
        sf_writef_float(file, data.data(), static_cast<sf_count_t>(frames));
        sf_close(file);
    }
};

}  // namespace zd::test
