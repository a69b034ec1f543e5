#pragma once

#include <optional>
#include <string>

#include "engine/whisper_wrapper.h"

namespace zd {

// Local speech recognition with a model file that may be loaded ahead of time.
class Transcriber {
public:
    virtual ~Transcriber() = default;

    // Starts loading the model in the background; returns at once. Any thread.
    virtual void preloadModel(const std::string& modelPath) = 0;
    // Blocks the calling thread for the whole transcription, a running preload included. Any
    // thread but the main one.
    virtual TranscriptionOutcome transcribe(const std::string& audioPath, const std::string& modelPath,
                                            const std::optional<std::string>& language) = 0;
};

}  // namespace zd
