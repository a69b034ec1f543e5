#pragma once

#include "platform/audio_converter.h"

namespace zd {

// Reads any file libsndfile knows, mixes its channels down, resamples with libsoxr (high quality)
// and writes a 16 kHz mono 16-bit PCM WAV.
class SndfileAudioConverter final : public AudioConverter {
public:
    std::expected<void, Error> convertTo16kHzMonoWav(const std::string& inputPath,
                                                     const std::string& outputPath) override;
};

}  // namespace zd
