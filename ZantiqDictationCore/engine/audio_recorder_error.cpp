#include "engine/audio_recorder_error.h"

namespace zd {

AudioRecorderError AudioRecorderError::initializationFailed(Error underlying) {
    return AudioRecorderError(Kind::initializationFailed, std::make_shared<const Error>(std::move(underlying)));
}

std::string AudioRecorderError::localizedDescription() const {
    switch (kind_) {
        case Kind::initializationFailed:
            return "Failed to initialize audio recorder: " + (underlying_ ? underlying_->localizedDescription() : "");
        case Kind::invalidURL: return "Invalid temporary recording URL";
        case Kind::preparationFailed: return "Failed to prepare audio recorder";
        case Kind::recordingFailed: return "The recording could not be completed";
        case Kind::notRecording: return "No recording is in progress";
    }
    return {};
}

std::string AudioRecorderError::plainDescription() const {
    switch (kind_) {
        case Kind::initializationFailed:
            return "initializationFailed(underlying: " + (underlying_ ? underlying_->plainDescription() : "") + ")";
        case Kind::invalidURL: return "invalidURL";
        case Kind::preparationFailed: return "preparationFailed";
        case Kind::recordingFailed: return "recordingFailed";
        case Kind::notRecording: return "notRecording";
    }
    return {};
}

}  // namespace zd
