// The libsndfile + libsoxr converter on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "platform/audio_converter.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

// A sine of `seconds` at `rate` Hz with `channels` channels, written as 16-bit WAV.
fs::path writeTone(const fs::path& path, int rate, int channels, double seconds, int format = SF_FORMAT_PCM_16) {
    // SF_INFO starts zeroed; in write mode sf_open takes only the rate, channel count and format
    // from it.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; a failed open is reported and the helper carries on.
    EXPECT_NE(file, nullptr);
    // Truncates toward zero: 1.5 s at 48000 Hz gives 72000 frames, and 0.0 s gives none, which
    // makes a file with a header and no samples.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    // Interleaved samples, with channel c of frame i at index i * channels + c.
    std::vector<float> data(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data[i * channels + c] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 440.0f * i / rate);
    sf_writef_float(file, data.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return path;
}

// Reads back the header of a written file. A file that will not open reports frames as -1, a count
// that no expectation below accepts.
SF_INFO readInfo(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file) sf_close(file);
    else info.frames = -1;
    return info;
}

TEST(AudioConverter, ConvertsAnyRateAndLayoutTo16kHzMono16BitKeepingTheDuration) {
    test::TempDir dir;
    struct Case {
        int rate;
        int channels;
        int format;
    };
    // Covers down-sampling, an input already at 16 kHz and up-sampling from 8 kHz, with 16-bit,
    // float and 24-bit samples.
    for (const Case& c : {Case{48000, 2, SF_FORMAT_PCM_16}, Case{44100, 1, SF_FORMAT_FLOAT}, Case{16000, 1, SF_FORMAT_PCM_16},
                          Case{8000, 2, SF_FORMAT_PCM_24}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
        // The lambda lets ASSERT_TRUE end only the current case, so the remaining rates still run.
        [&] {
            auto input = writeTone(dir / "in.wav", c.rate, c.channels, 1.5, c.format);
            auto output = dir / "out";
            ASSERT_TRUE(AudioConverter::make()->convertTo16kHzMonoWav(input.string(), output.string()));
            const SF_INFO info = readInfo(output);
            EXPECT_EQ(info.samplerate, 16000);
            EXPECT_EQ(info.channels, 1);
            EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            // 1.5 s at 16000 Hz is 24000 frames; the 16-frame margin leaves room for a few frames
            // gained or lost at the ends.
            EXPECT_NEAR(static_cast<double>(info.frames), 24000.0, 16.0);
        }();
    }
}

TEST(AudioConverter, ReplacesAnExistingOutputAndConvertsAnEmptyRecording) {
    test::TempDir dir;
    // The output path already holds a text file, which the conversion has to overwrite.
    auto output = dir.write("out", "an older file that must be replaced");
    // Zero seconds writes a WAV with no frames, so the converter must handle an empty stream.
    auto input = writeTone(dir / "empty.wav", 48000, 2, 0.0);
    ASSERT_TRUE(AudioConverter::make()->convertTo16kHzMonoWav(input.string(), output.string()));
    const SF_INFO info = readInfo(output);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.frames, 0);
}

TEST(AudioConverter, ReportsUnreadableInputsAndUnwritableOutputsWithoutLeavingAFile) {
    test::TempDir dir;
    auto good = writeTone(dir / "good.wav", 48000, 1, 0.2);
    struct Case {
        const char* what;
        fs::path input;
        fs::path output;
    };
    // Each case must fail: an input that does not exist, a RIFF/WAVE header followed by text, a
    // folder given as input, and an output whose parent folder does not exist.
    const std::vector<Case> cases{
        {"missing input", dir / "missing.wav", dir / "out1"},
        {"not audio", dir.write("text.wav", "RIFF\x04\0\0\0WAVEjunk that is no audio"), dir / "out2"},
        {"a folder", dir.path(), dir / "out3"},
        {"output folder missing", good, dir / "no-such-folder" / "out4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {
            auto result = AudioConverter::make()->convertTo16kHzMonoWav(c.input.string(), c.output.string());
            ASSERT_FALSE(result);
            EXPECT_FALSE(result.error().userMessage().empty());
            // A failed conversion must leave no file at the output path, partial or otherwise.
            EXPECT_FALSE(fs::exists(c.output));
        }();
    }
}

}  // namespace
}  // namespace zd
