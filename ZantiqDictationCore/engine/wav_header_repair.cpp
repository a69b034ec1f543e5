/*
 * Repairs a WAV file in place. It reads at most WavLayout::headLimit bytes from the start and lets
 * WavLayout find the data chunk and the block alignment. From these it works out the sizes the
 * file really holds, rewrites the two little-endian size fields and truncates a trailing partial
 * frame. Nothing is written unless the header parses and a format with nonzero block alignment
 * comes before the data.
 */
#include "engine/wav_header_repair.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "engine/wav_layout.h"

namespace zd {
namespace fs = std::filesystem;

namespace {

// Emits the low 32 bits as four little-endian bytes. The sizes passed in are kept below 2^32 by
// the clamp in repair, so the cast drops nothing.
std::array<char, 4> le32(std::uint64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>((v >> 24) & 0xFF)};
}

}  // namespace

std::expected<bool, std::string> WavHeaderRepair::repair(const fs::path& file) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return std::unexpected("cannot read " + file.string() + ": " + ec.message());
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!stream) return std::unexpected("cannot open " + file.string());
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, WavLayout::headLimit)));
    const auto layout = stream.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))
                            ? WavLayout::read(head)
                            : std::nullopt;
    if (!layout) return std::unexpected(file.string() + " is not a WAV file");
    // The data chunk's declared size is not trusted.
    if (!layout->dataHeaderOffset) return std::unexpected(file.string() + " has no audio data");
    const std::uint32_t blockAlign = layout->format ? layout->format->blockAlign : 0;
    if (blockAlign == 0) return std::unexpected(file.string() + " has no sample format before its data");
    const std::uint64_t dataOffset = layout->dataOffset;
    // Example: a 1,000,045-byte file with data at offset 44 and blockAlign 2 holds 1,000,001
    // sample bytes, which are cut to 1,000,000 below. The second bound keeps dataOffset +
    // dataSize, and so the RIFF size, within 32 bits. dataOffset never exceeds size because the
    // walk found it inside the bytes read.
    std::uint64_t dataSize = std::min<std::uint64_t>(size - dataOffset, 0xFFFFFFFFull - dataOffset);
    dataSize -= dataSize % blockAlign;
    // The RIFF size counts everything after its 8-byte tag and size field, so the example gives 44
    // + 1,000,000 - 8 = 1,000,036.
    const std::uint64_t riffSize = dataOffset + dataSize - 8;
    if (layout->declaredDataSize == dataSize && layout->declaredRiffSize == riffSize && size == dataOffset + dataSize)
        return false;
    stream.clear();
    stream.seekp(4);
    stream.write(le32(riffSize).data(), 4);
    stream.seekp(static_cast<std::streamoff>(*layout->dataHeaderOffset + 4));
    stream.write(le32(dataSize).data(), 4);
    stream.close();
    // close() flushes, and a failed write or flush sets failbit, so this one check covers both
    // size fields.
    if (!stream) return std::unexpected("cannot write " + file.string());
    // Shortening happens only after the header already names the new length.
    if (size != dataOffset + dataSize) fs::resize_file(file, dataOffset + dataSize, ec);
    if (ec) return std::unexpected("cannot shorten " + file.string() + ": " + ec.message());
    return true;
}

}  // namespace zd
