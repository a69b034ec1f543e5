#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/error.h"

namespace zd {

// Why a recording could not be made or handed over.
class AudioRecorderError {
public:
    enum class Kind { initializationFailed, invalidURL, preparationFailed, recordingFailed, notRecording };

    static AudioRecorderError initializationFailed(Error underlying);
    static AudioRecorderError invalidURL() { return AudioRecorderError(Kind::invalidURL); }
    static AudioRecorderError preparationFailed() { return AudioRecorderError(Kind::preparationFailed); }
    // The input stopped delivering or the file could not be completed.
    static AudioRecorderError recordingFailed() { return AudioRecorderError(Kind::recordingFailed); }
    // A stop without a recording to stop.
    static AudioRecorderError notRecording() { return AudioRecorderError(Kind::notRecording); }

    Kind kind() const { return kind_; }
    // The cause of initializationFailed; null for the other cases.
    const Error* underlying() const { return underlying_.get(); }

    std::string localizedDescription() const;
    std::string plainDescription() const;
    bool operator==(const AudioRecorderError& other) const {
        if (kind_ != other.kind_ || !underlying_ != !other.underlying_) return false;
        return !underlying_ || *underlying_ == *other.underlying_;
    }

private:
    explicit AudioRecorderError(Kind kind, std::shared_ptr<const Error> underlying = nullptr)
        : kind_(kind), underlying_(std::move(underlying)) {}
    Kind kind_;
    std::shared_ptr<const Error> underlying_;
};

}  // namespace zd
