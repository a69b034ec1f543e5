#pragma once

#include <expected>
#include <memory>
#include <string>

#include "runtime/error.h"

namespace zd {

// Turns an audio file into a WAV of 16000 Hz, 16 bits, one channel, synchronously.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // Writes `outputPath`, replacing a file there; reports before it returns.
    virtual std::expected<void, Error> convertTo16kHzMonoWav(const std::string& inputPath,
                                                             const std::string& outputPath) = 0;

    // libsndfile and libsoxr on Linux, created on first use.
    static std::shared_ptr<AudioConverter> shared();
};

}  // namespace zd
