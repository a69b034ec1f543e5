#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio_file_recorder.h"
#include "runtime/error.h"

namespace zd {

// The native format of the default input.
struct AudioFormat {
    double sampleRate = 0;
    uint32_t channelCount = 0;
    bool operator==(const AudioFormat&) const = default;
};

// Why the input could not be opened or recorded from.
struct AudioCaptureError {
    enum class Kind {
        serverUnavailable,  // no connection to the sound server
        serverStopped,      // the sound server stopped answering
        noInput,            // there is no audio input
        noFile,             // no file was named to record into
        unsupportedFormat,  // the recording format cannot be recorded
        streamFailed,       // the sound server refused the record stream
        notStarted          // the input refused to start
    };
    Kind kind;
    std::string message;

    std::string userMessage() const { return message; }
    std::string plainDescription() const {
        static constexpr const char* names[] = {"serverUnavailable", "serverStopped", "noInput",
                                                "noFile",            "unsupportedFormat", "streamFailed",
                                                "notStarted"};
        return std::string("AudioCaptureError.") + names[static_cast<int>(kind)] + "(\"" + message + "\")";
    }
    bool operator==(const AudioCaptureError&) const = default;
};

// The live audio path from the default input: a stream whose buffers go to one tap, and the
// factory of file recorders on the same input.
class AudioCapture {
public:
    // Samples of the first channel as 32-bit floats in -1...1, and the frame count.
    using TapBlock = std::function<void(const float* samples, std::size_t frameCount)>;

    virtual ~AudioCapture() = default;

    // Whether an input exists at all (the sound server answers and has a default input).
    virtual bool hasInput() = 0;
    // Whether the sound server answers at all.
    virtual bool soundServerAvailable() { return true; }
    // The default input's native format.
    virtual std::expected<AudioFormat, Error> inputFormat() = 0;
    // A new file recorder writing `path` in `format`. Fails when the input cannot be reached.
    virtual std::expected<std::shared_ptr<AudioFileRecorder>, Error> makeFileRecorder(const std::string& path,
                                                                                     AudioFormat format) = 0;

    // Installs the one tap; buffers of `bufferSize` frames are delivered on the capture's own
    // thread while the capture runs. False when a tap is already installed.
    virtual bool installTap(uint32_t bufferSize, TapBlock block) = 0;
    // Removes the tap; false when none was installed.
    virtual bool removeTap() = 0;
    // Starts the stream; starting a running capture does nothing.
    virtual std::expected<void, Error> start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

}  // namespace zd
