/*
 * Converts any audio file libsndfile can open into a 16 kHz mono 16-bit PCM WAV, in passes of
 * 16384 frames. Each pass reads the frames as interleaved floats, averages their channels into
 * one, feeds that through a single-channel libsoxr resampler and writes what comes out. Three
 * Closer guards own the input file, the resampler and the output file, so every early return
 * releases them. Once the output exists, each failure also deletes it, so no half-written WAV is
 * left behind.
 */
#include "platform/linux/audio/sndfile_audio_converter.h"
#include "platform/file_system.h"

#include <sndfile.h>
#include <soxr.h>

#include <cstdio>

#include <unistd.h>
#include <vector>

namespace zd {
namespace {

// The resampler's output rate, and, converted to int, the WAV's sample rate.
constexpr double kOutputRate = 16000.0;
// Frames read per pass; the interleaved buffer holds 16384 × channels floats, so its size grows
// with the input's channel count.
constexpr sf_count_t kChunkFrames = 16384;

using Failure = AudioConversionError::Kind;

Error conversionError(Failure kind, std::string message) {
    return AudioConversionError{kind, std::move(message)};
}

// Releases whatever it holds when it leaves scope; each use below sets only one of its two
// members.
struct Closer {
    SNDFILE* file = nullptr;
    soxr_t resampler = nullptr;
    ~Closer() {
        if (file) sf_close(file);
        if (resampler) soxr_delete(resampler);
    }
};

}  // namespace

std::shared_ptr<AudioConverter> AudioConverter::make() { return std::make_shared<SndfileAudioConverter>(); }

std::expected<void, Error> SndfileAudioConverter::convertTo16kHzMonoWav(const std::string& inputPath,
                                                                        const std::string& outputPath) {
    SF_INFO inInfo{};
    Closer input;
    input.file = sf_open(inputPath.c_str(), SFM_READ, &inInfo);
    // With no handle yet, sf_strerror(nullptr) reports the error of this failed open.
    if (!input.file)
        return std::unexpected(conversionError(Failure::unreadable, "The audio file cannot be read: " + std::string(sf_strerror(nullptr))));
    // The sample rate is checked here because the ratio below divides by it.
    if (inInfo.channels < 1 || inInfo.samplerate < 1)
        return std::unexpected(conversionError(Failure::noAudioChannels, "The audio file has no audio channels"));

    soxr_error_t soxrError = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    Closer resampler;
    // One channel, since channels are mixed before resampling; float32 interleaved on both sides,
    // high quality.
    resampler.resampler = soxr_create(inInfo.samplerate, kOutputRate, 1, &soxrError, &io, &quality, nullptr);
    if (soxrError) return std::unexpected(conversionError(Failure::cannotResample, std::string("Cannot resample: ") + soxrError));

    SF_INFO outInfo{};
    outInfo.samplerate = static_cast<int>(kOutputRate);
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    Closer output;
    // The converted recording is the user's alone, like the recording (0600): a file already at
    // the output (or a link there) is replaced, never written through.
    ::unlink(outputPath.c_str());
    auto created = FileSystem::createExclusive(outputPath);
    if (!created)
        return std::unexpected(conversionError(Failure::cannotWrite, "The converted file cannot be written: " + created.error().userMessage()));
    // SF_TRUE hands the descriptor to libsndfile, which closes it in sf_close; release() keeps the
    // handle from closing it a second time. When the open fails, the handle still owns and closes
    // the descriptor, and the empty file is deleted.
    output.file = sf_open_fd(created->get(), SFM_WRITE, &outInfo, SF_TRUE);
    if (output.file) created->release();  // the file closes it
    else std::remove(outputPath.c_str());
    if (!output.file)
        return std::unexpected(
            conversionError(Failure::cannotWrite, "The converted file cannot be written: " + std::string(sf_strerror(nullptr))));
    // Float samples beyond -1 to 1 are clipped to the 16-bit range instead of wrapping around.
    sf_command(output.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const std::size_t channels = static_cast<std::size_t>(inInfo.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(kChunkFrames) * channels);
    std::vector<float> mono(static_cast<std::size_t>(kChunkFrames));
    const double ratio = kOutputRate / inInfo.samplerate;
    // Output room for one pass plus slack for samples the resampler held back: at 44100 Hz the
    // ratio is about 0.3628, giving 5944 + 1024 = 6968 floats; at 8000 Hz it is 2, giving 33792.
    std::vector<float> resampled(static_cast<std::size_t>(kChunkFrames * ratio) + 1024);

    // Used only once the output exists: closes it, deletes the partial file and wraps the error;
    // the input and the resampler are released by their own guards.
    auto fail = [&](Failure kind, std::string message) {
        sf_close(output.file);
        output.file = nullptr;
        std::remove(outputPath.c_str());
        return std::unexpected(conversionError(kind, std::move(message)));
    };

    for (;;) {
        const sf_count_t read = sf_readf_float(input.file, interleaved.data(), kChunkFrames);
        if (sf_error(input.file) != SF_ERR_NO_ERROR)
            return fail(Failure::unreadable, "The audio file cannot be read: " + std::string(sf_strerror(input.file)));
        // Averages each frame's channels: a stereo frame of 0.5 and -0.1 becomes 0.2.
        for (sf_count_t f = 0; f < read; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += interleaved[static_cast<std::size_t>(f) * channels + c];
            mono[static_cast<std::size_t>(f)] = sum / static_cast<float>(channels);
        }
        // A read of zero frames marks the end of the input, and the same pass then drains the
        // resampler.
        const bool end = read <= 0;
        // The resampler may hold input back; at the end, calls without input drain it.
        std::size_t offset = 0;
        for (;;) {
            std::size_t consumed = 0, produced = 0;
            soxrError = soxr_process(resampler.resampler, end ? nullptr : mono.data() + offset,
                                     end ? 0 : static_cast<std::size_t>(read) - offset, &consumed,
                                     resampled.data(), resampled.size(), &produced);
            if (soxrError) return fail(Failure::cannotResample, std::string("Cannot resample: ") + soxrError);
            if (produced > 0 &&
                sf_writef_float(output.file, resampled.data(), static_cast<sf_count_t>(produced)) !=
                    static_cast<sf_count_t>(produced))
                return fail(Failure::cannotWrite, "The converted file cannot be written: " + std::string(sf_strerror(output.file)));
            offset += consumed;
            // Before the end, stop once this pass's mono input is all consumed and the output
            // buffer was not filled, since a full buffer means more may be waiting. At the end,
            // stop when a drain call yields nothing.
            if (end ? produced == 0 : (offset >= static_cast<std::size_t>(read) && produced < resampled.size()))
                break;
        }
        if (end) break;
    }
    // Closing writes the final header; if that fails, the file is broken and is deleted.
    if (sf_close(output.file) != 0) {
        output.file = nullptr;
        std::remove(outputPath.c_str());
        return std::unexpected(conversionError(Failure::cannotWrite, "The converted file cannot be written"));
    }
    // Already closed, so the guard must not close it again.
    output.file = nullptr;
    return {};
}

}  // namespace zd
