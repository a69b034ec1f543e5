#pragma once

#include <cstddef>
#include <vector>

namespace zd {

// The live spectrum of one buffer: the first 256 samples, Hann-windowed, of which the first 128
// go through a 128-point DFT; 128 magnitudes (bin 0 weighted by the square root of 2) scaled so
// that the largest is 1. All plans and buffers are made once; analysing allocates only the result.
class AudioSpectrumAnalyzer {
public:
    static constexpr std::size_t blockSize = 256;
    static constexpr std::size_t binCount = 128;

    AudioSpectrumAnalyzer();
    ~AudioSpectrumAnalyzer();
    AudioSpectrumAnalyzer(const AudioSpectrumAnalyzer&) = delete;
    AudioSpectrumAnalyzer& operator=(const AudioSpectrumAnalyzer&) = delete;

    // Not thread-safe: one caller (the capture thread) at a time.
    std::vector<float> magnitudes(const float* samples, std::size_t frameCount);

    // (power + 80) / 80 for power >= -80 dB, else 0; no upper clamp.
    static float level(float averagePowerDb);

private:
    struct Plan;
    Plan* plan_;
    float window_[blockSize];
};

}  // namespace zd
