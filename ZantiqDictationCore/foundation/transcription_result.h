#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json_coding.h"

namespace zd {

// The outcome of one local transcription.
class TranscriptionResult {
public:
    // Counts the words of `transcription` (see countWords).
    TranscriptionResult(std::string transcription, std::string asrModel, double transcriptionDuration,
                        double audioDuration);

    const std::string& transcription() const { return transcription_; }
    const std::string& asrModel() const { return asrModel_; }
    double transcriptionDuration() const { return transcriptionDuration_; }
    double audioDuration() const { return audioDuration_; }
    std::int64_t wordsTranscribed() const { return wordsTranscribed_; }

    // The number of maximal runs of user-perceived characters other than a lone space (U+0020).
    // Tabs, line breaks and no-break spaces do not separate words; a space that carries a
    // combining mark is a character of the word, not a separator.
    static std::int64_t countWords(std::string_view text);

    // Reading keeps the stored word count and does not count again.
    static TranscriptionResult fromJSON(const Json& json);
    Json toJSON() const;

private:
    TranscriptionResult(std::string transcription, std::string asrModel, double transcriptionDuration,
                        double audioDuration, std::int64_t wordsTranscribed);

    std::string transcription_;
    std::string asrModel_;
    double transcriptionDuration_;
    double audioDuration_;
    std::int64_t wordsTranscribed_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::TranscriptionResult)
