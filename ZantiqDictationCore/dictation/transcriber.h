#pragma once

#include <chrono>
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
    // thread but the main one. `stop` is asked all along (on the engine's threads); once it says
    // true the transcription ends at the engine's next step (an encoder pass or a decoder step), with
    // TranscriptionError::stopped.
    virtual TranscriptionOutcome transcribe(const std::string& audioPath, const std::string& modelPath,
                                            const std::optional<std::string>& language,
                                            const StopRequest& stop = {}) = 0;
    // Waits until the engine has finished the work given to it, at most `bound`: the program's
    // end calls it after stopping its transcriptions, before what the engine uses goes away.
    // Any thread but the main one's event handling may be blocked by it.
    virtual bool waitUntilIdle(std::chrono::milliseconds bound) = 0;
    // The recording's length in seconds, read from its file; 0 when it cannot be read. Any thread.
    virtual double audioDuration(const std::string& audioPath) = 0;
};

}  // namespace zd
