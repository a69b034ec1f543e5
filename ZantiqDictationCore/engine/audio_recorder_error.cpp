/*
 * Builds the two error kinds that carry a cause and turns each kind into text. userMessage() gives
 * a sentence for the user, and plainDescription() gives the kind's own name. Both nest the cause's
 * matching text for initializationFailed and recordingUnusable.
 */
#include "engine/audio_recorder_error.h"

namespace zd {

// The cause is moved into a shared const Error, so copies of this error share one cause instead of
// copying it.
AudioRecorderError AudioRecorderError::initializationFailed(Error underlying) {
    return AudioRecorderError(Kind::initializationFailed, std::make_shared<const Error>(std::move(underlying)));
}

// Besides the cause, this keeps the path where the recorded audio was left; audio() answers it,
// and equality compares it.
AudioRecorderError AudioRecorderError::recordingUnusable(Error underlying, std::filesystem::path audio) {
    return AudioRecorderError(Kind::recordingUnusable, std::make_shared<const Error>(std::move(underlying)),
                              std::move(audio));
}

std::string AudioRecorderError::userMessage() const {
    switch (kind_) {
        case Kind::initializationFailed:
            // A null cause adds nothing after the colon rather than failing.
            return "Failed to initialize audio recorder: " + (underlying_ ? underlying_->userMessage() : "");
        case Kind::invalidURL: return "Invalid temporary recording URL";
        case Kind::preparationFailed: return "Failed to prepare audio recorder";
        case Kind::recordingFailed: return "The recording could not be completed";
        case Kind::notRecording: return "No recording is in progress";
        case Kind::noSoundServer:
            return "No sound server is running, so nothing can be recorded. Start PulseAudio or PipeWire (or log "
                   "in again) and try once more.";
        case Kind::noMicrophone:
            return "No microphone works, so nothing can be recorded. Connect a microphone or choose another one "
                   "in the Sound settings, then try again.";
        case Kind::recordingUnusable:
            // If the cause's message is "X", the result ends "...for transcription (X)".
            return "The recording could not be prepared for transcription (" +
                   (underlying_ ? underlying_->userMessage() : std::string()) + ")";
        case Kind::noDataFolder: return "Unable to find Application Support directory";
    }
    // Reached only when kind_ holds a value outside the enumerators; answers an empty string.
    return {};
}

// Each name matches its enumerator, so the text can be traced back to the Kind it came from.
std::string AudioRecorderError::plainDescription() const {
    switch (kind_) {
        case Kind::initializationFailed:
            return "initializationFailed(underlying: " + (underlying_ ? underlying_->plainDescription() : "") + ")";
        case Kind::invalidURL: return "invalidURL";
        case Kind::preparationFailed: return "preparationFailed";
        case Kind::recordingFailed: return "recordingFailed";
        case Kind::notRecording: return "notRecording";
        case Kind::noSoundServer: return "noSoundServer";
        case Kind::noMicrophone: return "noMicrophone";
        case Kind::recordingUnusable:
            // With the cause and a kept file "r.wav", this gives "recordingUnusable(underlying:
            // <cause>, audio: r.wav)".
            return "recordingUnusable(underlying: " + (underlying_ ? underlying_->plainDescription() : "") +
                   ", audio: " + kept_.string() + ")";
        case Kind::noDataFolder: return "noDataFolder";
    }
    return {};
}

}  // namespace zd
