/*
 * Walks the chunk list in a file's first bytes. After the 12-byte RIFF/WAVE header, it jumps from
 * chunk to chunk by each declared size plus a pad byte. It keeps the last format chunk it can read
 * whole and stops at the first data chunk, recording where that chunk lies. A walk that runs off
 * the buffer returns the layout with no data offset.
 */
#include "engine/wav_layout.h"

#include <cstring>

namespace zd {

std::uint16_t readLE16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t readLE32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<WavLayout> WavLayout::read(std::span<const unsigned char> head) {
    const unsigned char* bytes = head.data();
    const std::size_t available = head.size();
    if (available < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavLayout layout;
    layout.declaredRiffSize = readLE32(bytes + 4);
    std::uint64_t offset = 12;
    // The walk ends once fewer than 8 bytes remain for a chunk header, including when a declared
    // size jumps past the buffer.
    while (offset + 8 <= available) {
        const unsigned char* chunk = bytes + offset;
        const std::uint32_t size = readLE32(chunk + 4);
        const std::uint64_t body = offset + 8;
        // A format chunk shorter than 16 bytes, or cut off by the buffer, is skipped and leaves
        // any earlier format in place.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body + 16 <= available) {
            const unsigned char* format = bytes + body;
            Format f{readLE16(format), readLE16(format + 2), readLE32(format + 4), readLE16(format + 12),
                     readLE16(format + 14)};
            // An extensible format's sub-format GUID starts with the format tag.
            if (f.tag == 0xFFFE && size >= 40 && body + 40 <= available) f.tag = readLE16(format + 24);
            layout.format = f;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            layout.dataHeaderOffset = offset;
            layout.dataOffset = body;
            layout.declaredDataSize = size;
            return layout;
        }
        // Odd sizes get a pad byte. A 25-byte LIST chunk at offset 36 puts the next chunk at 36 +
        // 8 + 25 + 1 = 70.
        offset = body + size + (size & 1);
    }
    return layout;
}

bool WavLayout::isSpeechPcm() const {
    return format && format->tag == 1 && format->channels == 1 && format->sampleRate == 16000 &&
           format->bitsPerSample == 16;
}

}  // namespace zd
