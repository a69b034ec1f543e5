#include "engine/wav_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_name.h"

namespace zd {
namespace {

using Bytes = std::vector<unsigned char>;

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
void append16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void append32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
}
void chunk(Bytes& out, const std::string& id, const Bytes& body) {
    append(out, id);
    append32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
}
Bytes format(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, bool extensible = false) {
    Bytes f;
    append16(f, extensible ? 0xFFFE : tag);
    append16(f, channels);
    append32(f, rate);
    append32(f, rate * channels * 2);
    append16(f, static_cast<std::uint16_t>(channels * 2));
    append16(f, 16);
    if (extensible) {
        append16(f, 22);
        append16(f, 16);
        append32(f, 0x4);
        append16(f, tag);  // the sub-format GUID starts with the format tag
        f.resize(40, 0);
    }
    return f;
}
Bytes wave(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes out;
    append(out, "RIFF");
    append32(out, 0);
    append(out, "WAVE");
    for (const auto& [id, body] : chunks) chunk(out, id, body);
    return out;
}

struct LayoutCase {
    const char* name;
    Bytes file;
    bool speech;
    std::optional<std::uint64_t> dataOffset;  // none: no data chunk found
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class WavLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavLayoutTest, FindsTheFormatAndTheSamples) {
    const auto& c = GetParam();
    const auto layout = WavLayout::read(c.file);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->isSpeechPcm(), c.speech);
    EXPECT_EQ(layout->dataHeaderOffset.has_value(), c.dataOffset.has_value());
    if (c.dataOffset && layout->dataHeaderOffset) {
        EXPECT_EQ(layout->dataOffset, *c.dataOffset);
        EXPECT_EQ(*layout->dataHeaderOffset, *c.dataOffset - 8);
        EXPECT_EQ(layout->declaredDataSize, 4u);
    }
}

const Bytes kSamples{1, 0, 2, 0};

INSTANTIATE_TEST_SUITE_P(
    Files, WavLayoutTest,
    ::testing::Values(
        LayoutCase{"RecordersOwnHeader", wave({{"fmt ", format(1, 1, 16000)}, {"data", kSamples}}), true, 44},
        // An odd-sized chunk is followed by its pad byte.
        LayoutCase{"OddListChunkFirst",
                   wave({{"LIST", {'a', 'b', 'c'}}, {"fmt ", format(1, 1, 16000)}, {"data", kSamples}}), true, 56},
        LayoutCase{"ExtensiblePcm", wave({{"fmt ", format(1, 1, 16000, true)}, {"data", kSamples}}), true, 68},
        LayoutCase{"ExtensibleFloat", wave({{"fmt ", format(3, 1, 16000, true)}, {"data", kSamples}}), false, 68},
        LayoutCase{"Stereo", wave({{"fmt ", format(1, 2, 16000)}, {"data", kSamples}}), false, 44},
        LayoutCase{"OtherRate", wave({{"fmt ", format(1, 1, 44100)}, {"data", kSamples}}), false, 44},
        LayoutCase{"DataBeforeFormat", wave({{"data", kSamples}, {"fmt ", format(1, 1, 16000)}}), false, 20},
        LayoutCase{"ShortFormatChunk", wave({{"fmt ", Bytes(8, 1)}, {"data", kSamples}}), false, 36},
        LayoutCase{"NoDataChunk", wave({{"fmt ", format(1, 1, 16000)}}), true, std::nullopt}),
    [](const auto& info) { return test::rowName(info.param.name); });

TEST(WavLayoutFile, OnlyARiffWaveFileHasALayout) {
    EXPECT_FALSE(WavLayout::read(Bytes{}));
    Bytes riff = wave({});
    EXPECT_TRUE(WavLayout::read(riff));
    riff[8] = 'X';
    EXPECT_FALSE(WavLayout::read(riff));
    Bytes rifx = wave({});
    rifx[3] = 'X';
    EXPECT_FALSE(WavLayout::read(rifx));
}

}  // namespace
}  // namespace zd
