/*
 * Turns a TranscriptionError into text. userMessage gives the sentence that logMessage also uses,
 * and plainDescription gives a compact form in the style of an enum case. Only the three file
 * codes carry their path.
 */
#include "engine/transcription_error.h"

namespace zd {

std::string TranscriptionError::userMessage() const {
    switch (code_) {
    case audioFileNotFound: return "Audio file not found at path: " + path_;
    case invalidAudioFile: return "Invalid audio file at path: " + path_;
    case modelFileNotFound: return "Model file not found at path: " + path_;
    case failedToLoadAudioFile: return "Failed to load audio file";
    case failedToLoadModel: return "Failed to load model";
    case unsupportedModelType: return "Unsupported model type";
    case failedToRunInference: return "Failed to run inference";
    case stopped: return "The transcription was stopped";
    }
    // Reached only for a value outside the enum, such as one cast from an integer. The caller then
    // gets an empty string instead of running off the end of a non-void function.
    return {};
}

std::string TranscriptionError::plainDescription() const {
    switch (code_) {
    case audioFileNotFound: return "audioFileNotFound(path: \"" + path_ + "\")";
    case invalidAudioFile: return "invalidAudioFile(path: \"" + path_ + "\")";
    case modelFileNotFound: return "modelFileNotFound(path: \"" + path_ + "\")";
    case failedToLoadAudioFile: return "failedToLoadAudioFile";
    case failedToLoadModel: return "failedToLoadModel";
    case unsupportedModelType: return "unsupportedModelType";
    case failedToRunInference: return "failedToRunInference";
    case stopped: return "stopped";
    }
    return {};
}

}  // namespace zd
