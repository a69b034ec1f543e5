#pragma once

#include <expected>
#include <memory>
#include <string>

#include "runtime/error.h"

namespace zd {

// Why a conversion failed.
struct AudioConversionError {
    enum class Kind {
        unreadable,       // the input cannot be opened or read
        noAudioChannels,  // the input holds no channel
        cannotResample,   // the resampler refused
        cannotWrite       // the output cannot be created or written
    };
    Kind kind;
    std::string message;

    std::string userMessage() const { return message; }
    std::string plainDescription() const {
        static constexpr const char* names[] = {"unreadable", "noAudioChannels", "cannotResample", "cannotWrite"};
        return std::string("AudioConversionError.") + names[static_cast<int>(kind)] + "(\"" + message + "\")";
    }
    bool operator==(const AudioConversionError&) const = default;
};

// Turns an audio file into a WAV of 16000 Hz, 16 bits, one channel, synchronously.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // Writes `outputPath`, replacing a file there; reports before it returns.
    virtual std::expected<void, Error> convertTo16kHzMonoWav(const std::string& inputPath,
                                                             const std::string& outputPath) = 0;

    // libsndfile and libsoxr on Linux; the program's root makes the one the run uses.
    static std::shared_ptr<AudioConverter> make();
};

}  // namespace zd
