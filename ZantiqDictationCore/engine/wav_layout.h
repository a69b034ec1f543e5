#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zd {

// The layout of a RIFF/WAVE file, read from its first bytes: the format chunk before the samples
// and where the data chunk lies. Writers put "LIST", "fact" or "JUNK" chunks anywhere before the
// data, and a chunk of odd size is followed by a pad byte. Plain byte work; any thread.
struct WavLayout {
    // How much of a file's start to read for it: the header and whatever few chunks a writer adds.
    static constexpr std::size_t headLimit = 64 * 1024;

    struct Format {
        std::uint16_t tag = 0;  // 1 for PCM; an extensible format's sub-format tag
        std::uint16_t channels = 0;
        std::uint32_t sampleRate = 0;
        std::uint16_t blockAlign = 0;
        std::uint16_t bitsPerSample = 0;
    };
    // The last whole format chunk before the data; none when there was none.
    std::optional<Format> format;
    std::uint32_t declaredRiffSize = 0;  // the RIFF chunk's, at offset 4
    // The data chunk, where the walk reached it within `head`: its header's offset, the offset of
    // its first sample and the size it declares (which a writer that stopped early left unset).
    std::optional<std::uint64_t> dataHeaderOffset;
    std::uint64_t dataOffset = 0;
    std::uint32_t declaredDataSize = 0;

    // None when `head` does not start a RIFF/WAVE file.
    static std::optional<WavLayout> read(std::span<const unsigned char> head);

    // Whether the samples are 16 kHz mono 16-bit PCM.
    bool isSpeechPcm() const;
};

// Little-endian fields.
std::uint16_t readLE16(const unsigned char* p);
std::uint32_t readLE32(const unsigned char* p);

}  // namespace zd
