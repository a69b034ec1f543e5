#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zd {

// Reads a whisper model file the way whisper.cpp's loader does (magic, hyper-parameters, mel
// filters, vocabulary, tensor table) and tells whether every value it would act on lies in the
// ranges real models use, and the file holds everything its header promises. whisper.cpp trusts
// these values: a zero head count divides by zero, a negative or huge dimension allocates
// nonsense or asserts, a wrong filter size reads past its buffer. So nothing reaches the library
// until this check has passed.
//
// Plain C++ without the rest of the framework, so the fuzzing harness can build it alone.
class WhisperModelCheck {
public:
    enum class Verdict {
        supported,
        unsupportedType,  // well formed, but all 32-bit floats (the encoder aborts on it)
        damaged,          // unreadable, cut short, or a value outside what the loader can take
    };

    static Verdict checkFile(const std::filesystem::path& path);
    static Verdict checkBytes(std::string_view bytes);

    // Ranges of the hyper-parameters: every released model (tiny to large-v3, English-only and
    // multilingual, quantised or not) lies inside them.
    static constexpr std::int32_t kMinVocab = 51864;  // English-only
    static constexpr std::int32_t kMaxVocab = 51866;  // large-v3: one more language
    static constexpr std::int32_t kAudioContext = 1500;
    static constexpr std::int32_t kTextContext = 448;
    static constexpr std::int32_t kMaxState = 1280;
    static constexpr std::int32_t kMaxHeads = 32;
    static constexpr std::int32_t kMaxLayers = 32;
    static constexpr std::int32_t kFftBins = 201;  // 400-point FFT
    static constexpr std::uint32_t kMaxTokenBytes = 1024;
    static constexpr std::int32_t kMaxTensorNameBytes = 128;
};

}  // namespace zd
