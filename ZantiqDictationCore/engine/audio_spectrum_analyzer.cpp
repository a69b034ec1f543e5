#include "engine/audio_spectrum_analyzer.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace zd {

struct AudioSpectrumAnalyzer::Plan {
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
};

namespace {
// FFTW's planner is not thread-safe.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

AudioSpectrumAnalyzer::AudioSpectrumAnalyzer() : plan_(new Plan) {
    std::lock_guard lock(plannerMutex());
    plan_->in = fftwf_alloc_complex(binCount);
    plan_->out = fftwf_alloc_complex(binCount);
    plan_->plan = fftwf_plan_dft_1d(static_cast<int>(binCount), plan_->in, plan_->out, FFTW_FORWARD, FFTW_ESTIMATE);
    // The normalised Hann window; its scale cancels in the normalisation.
    for (std::size_t n = 0; n < blockSize; ++n)
        window_[n] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / blockSize));
}

AudioSpectrumAnalyzer::~AudioSpectrumAnalyzer() {
    std::lock_guard lock(plannerMutex());
    if (plan_->plan) fftwf_destroy_plan(plan_->plan);
    fftwf_free(plan_->in);
    fftwf_free(plan_->out);
    delete plan_;
}

std::vector<float> AudioSpectrumAnalyzer::magnitudes(const float* samples, std::size_t frameCount) {
    std::vector<float> result(binCount, 0.0f);
    float block[blockSize];
    for (std::size_t i = 0; i < blockSize; ++i) {
        const float s = (samples && i < frameCount) ? samples[i] : 0.0f;
        block[i] = std::isfinite(s) ? s * window_[i] : 0.0f;  // NaN must never reach a view
    }
    // Even samples in, odd samples zero: the packed transform reduces to the 128-point DFT of the
    // first 128 windowed samples.
    for (std::size_t m = 0; m < binCount; ++m) {
        plan_->in[m][0] = block[m];
        plan_->in[m][1] = 0.0f;
    }
    fftwf_execute(plan_->plan);
    float largest = 0.0f;
    for (std::size_t k = 0; k < binCount; ++k) {
        const float re = plan_->out[k][0], im = plan_->out[k][1];
        // Bin 0 carries the DC term twice (as real and as imaginary part).
        result[k] = k == 0 ? std::sqrt(2.0f * re * re) : std::sqrt(re * re + im * im);
        if (result[k] > largest) largest = result[k];
    }
    if (largest > 0.0f && std::isfinite(largest))
        for (float& m : result) m /= largest;
    return result;
}

float AudioSpectrumAnalyzer::level(float averagePowerDb) {
    if (!(averagePowerDb >= -80.0f)) return 0.0f;  // also NaN
    return (averagePowerDb + 80.0f) / 80.0f;
}

}  // namespace zd
