/*
 * Holds the four measurements of one dictation as a value that does not change after construction.
 * The getters return the measurements, and toJSON writes them out. With no fromJSON,
 * ZD_JSON_WRITER registers writing only.
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json_coding.h"

namespace zd {

// Measurements of one dictation, sent with the completion request. Written only.
class UsageData {
public:
    // The model name is taken by value and moved in, so passing a temporary costs no copy.
    UsageData(std::int64_t wordsTranscribed, double audioDuration, double transcriptionDuration, std::string asrModel)
        : wordsTranscribed_(wordsTranscribed),
          audioDuration_(audioDuration),
          transcriptionDuration_(transcriptionDuration),
          asrModel_(std::move(asrModel)) {}

    std::int64_t wordsTranscribed() const { return wordsTranscribed_; }
    double audioDuration() const { return audioDuration_; }
    double transcriptionDuration() const { return transcriptionDuration_; }
    const std::string& asrModel() const { return asrModel_; }

    Json toJSON() const;

private:
    std::int64_t wordsTranscribed_;
    double audioDuration_;
    double transcriptionDuration_;
    std::string asrModel_;
};

}  // namespace zd

ZD_JSON_WRITER(zd::UsageData)
