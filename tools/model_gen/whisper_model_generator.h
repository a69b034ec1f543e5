#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zd {

// Writes whisper.cpp model files (the ggml "lmgg" layout the whisper loader reads) for tests:
//  - Random: every weight drawn from a seeded generator, so loading and inference do real work;
//  - Empty: header, filters and vocabulary without tensors (whisper loads it and finds no speech);
//  - Scripted: all weights zero except the token embedding and decoder block 0's MLP, arranged so
//    that greedy decoding emits the given words and then end-of-text, whatever the audio says.
// The same options always give the same bytes.
class WhisperModelGenerator {
public:
    enum class Mode { Random, Empty, Scripted };

    struct Options {
        Mode mode = Mode::Random;
        int32_t state = 64;        // n_audio_state = n_text_state
        int32_t heads = 1;
        int32_t layers = 1;
        bool allF32 = false;       // ftype 0: every tensor stored as 32-bit floats
        uint64_t seed = 1;
        std::string text;          // Scripted: the words to emit
        std::string language = "en";  // Scripted: the language that wins automatic detection
    };

    explicit WhisperModelGenerator(Options options);

    // Throws std::invalid_argument for options the format cannot hold.
    void write(const std::filesystem::path& path) const;

    // The scripted text cut into the vocabulary entries it is emitted as: the first word as it
    // stands, every later one with its leading space, so the entries join back into the text.
    static std::vector<std::string> scriptWords(const std::string& text);

private:
    Options options_;
};

}  // namespace zd
