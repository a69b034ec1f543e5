#include "engine/wav_header_repair.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace zd {
namespace fs = std::filesystem;

namespace {

std::uint32_t readLE32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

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
    unsigned char riff[12];
    if (!stream.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::unexpected(file.string() + " is not a WAV file");

    // Walk the chunks up to the data; its declared size is not trusted.
    std::uint64_t offset = 12;
    std::uint32_t blockAlign = 0;
    while (offset + 8 <= size) {
        unsigned char header[8];
        stream.seekg(static_cast<std::streamoff>(offset));
        if (!stream.read(reinterpret_cast<char*>(header), sizeof header)) break;
        const std::uint32_t chunkSize = readLE32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0 && chunkSize >= 16 && offset + 8 + 16 <= size) {
            unsigned char format[16];
            if (!stream.read(reinterpret_cast<char*>(format), sizeof format)) break;
            blockAlign = static_cast<std::uint32_t>(format[12]) | static_cast<std::uint32_t>(format[13]) << 8;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (blockAlign == 0) return std::unexpected(file.string() + " has no sample format before its data");
            const std::uint64_t dataOffset = offset + 8;
            std::uint64_t dataSize = std::min<std::uint64_t>(size - dataOffset, 0xFFFFFFFFull - dataOffset);
            dataSize -= dataSize % blockAlign;
            const std::uint64_t riffSize = dataOffset + dataSize - 8;
            if (chunkSize == dataSize && readLE32(riff + 4) == riffSize && size == dataOffset + dataSize) return false;
            stream.seekp(4);
            stream.write(le32(riffSize).data(), 4);
            stream.seekp(static_cast<std::streamoff>(offset + 4));
            stream.write(le32(dataSize).data(), 4);
            stream.close();
            if (!stream) return std::unexpected("cannot write " + file.string());
            if (size != dataOffset + dataSize) fs::resize_file(file, dataOffset + dataSize, ec);
            if (ec) return std::unexpected("cannot shorten " + file.string() + ": " + ec.message());
            return true;
        }
        offset += 8 + static_cast<std::uint64_t>(chunkSize) + (chunkSize & 1);
    }
    return std::unexpected(file.string() + " has no audio data");
}

}  // namespace zd
