#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/error.h"

namespace zd {

// Why a recording could not be made or handed over.
class AudioRecorderError {
public:
    enum class Kind {
        initializationFailed,
        invalidURL,
        preparationFailed,
        recordingFailed,
        notRecording,
        noSoundServer,
        noMicrophone,
        recordingUnusable,
        noDataFolder,
    };

    static AudioRecorderError initializationFailed(Error underlying);
    static AudioRecorderError invalidURL() { return AudioRecorderError(Kind::invalidURL); }
    static AudioRecorderError preparationFailed() { return AudioRecorderError(Kind::preparationFailed); }
    // The input stopped delivering or the file could not be completed.
    static AudioRecorderError recordingFailed() { return AudioRecorderError(Kind::recordingFailed); }
    // A stop without a recording to stop.
    static AudioRecorderError notRecording() { return AudioRecorderError(Kind::notRecording); }
    // Nothing can be recorded: no sound server answers.
    static AudioRecorderError noSoundServer() { return AudioRecorderError(Kind::noSoundServer); }
    // Nothing can be recorded: no microphone is connected or none works.
    static AudioRecorderError noMicrophone() { return AudioRecorderError(Kind::noMicrophone); }
    // The recording could not be made ready for transcription (`underlying` says why); what was
    // recorded is left at `audio` for the caller to keep.
    static AudioRecorderError recordingUnusable(Error underlying, std::filesystem::path audio);
    // The user's data folder, which holds the recordings, is not known.
    static AudioRecorderError noDataFolder() { return AudioRecorderError(Kind::noDataFolder); }

    Kind kind() const { return kind_; }
    // The cause of initializationFailed and recordingUnusable; null for the other cases.
    const Error* underlying() const { return underlying_.get(); }
    // Where the audio of recordingUnusable is; empty for the other cases.
    const std::filesystem::path& audio() const { return kept_; }

    std::string userMessage() const;
    std::string plainDescription() const;
    bool operator==(const AudioRecorderError& other) const {
        if (kind_ != other.kind_ || kept_ != other.kept_ || !underlying_ != !other.underlying_) return false;
        return !underlying_ || *underlying_ == *other.underlying_;
    }

private:
    explicit AudioRecorderError(Kind kind, std::shared_ptr<const Error> underlying = nullptr,
                                std::filesystem::path kept = {})
        : kind_(kind), underlying_(std::move(underlying)), kept_(std::move(kept)) {}
    Kind kind_;
    std::shared_ptr<const Error> underlying_;
    std::filesystem::path kept_;
};

}  // namespace zd
