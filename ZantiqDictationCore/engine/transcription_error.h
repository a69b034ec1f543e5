#pragma once

#include <string>

namespace zd {

// Why a transcription produced no text. Failures are values of their own so that no later step
// can mistake them for dictated words (sending them to the service or pasting them).
class TranscriptionError {
public:
    enum Code {
        audioFileNotFound,     // path
        invalidAudioFile,      // path
        modelFileNotFound,     // path
        failedToLoadAudioFile,
        failedToLoadModel,
        unsupportedModelType,
        failedToRunInference,
        stopped,  // asked to stop (a cancel, or the program ending) before it was done
    };

    TranscriptionError(Code code, std::string path = {}) : code_(code), path_(std::move(path)) {}

    Code code() const { return code_; }
    const std::string& path() const { return path_; }

    // "Audio file not found at path: /x.wav", "Failed to load model", ...
    std::string userMessage() const;
    std::string plainDescription() const;
    // The line written to the log: "Error: " and the description.
    std::string logMessage() const { return "Error: " + userMessage(); }

    bool operator==(const TranscriptionError&) const = default;

private:
    Code code_;
    std::string path_;
};

}  // namespace zd
