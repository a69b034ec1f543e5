/*
 * Holds one transcription with its model name, both durations and a word count, and converts it to
 * and from JSON under snake_case keys. The four-argument constructor counts the words itself
 * through countWords. The five-argument constructor and fromJSON take the count as given, so a
 * stored count is kept rather than recounted.
 */
#include "foundation/transcription_result.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace zd {

TranscriptionResult::TranscriptionResult(std::string transcription, std::string asrModel, double transcriptionDuration,
                                         double audioDuration)
    : TranscriptionResult(std::move(transcription), std::move(asrModel), transcriptionDuration, audioDuration, 0) {
    // Counts from the member transcription_, because the parameter was already moved from when the
    // delegated constructor ran.
    wordsTranscribed_ = countWords(transcription_);
}

TranscriptionResult::TranscriptionResult(std::string transcription, std::string asrModel, double transcriptionDuration,
                                         double audioDuration, std::int64_t wordsTranscribed)
    : transcription_(std::move(transcription)),
      asrModel_(std::move(asrModel)),
      transcriptionDuration_(transcriptionDuration),
      audioDuration_(audioDuration),
      wordsTranscribed_(wordsTranscribed) {}

std::int64_t TranscriptionResult::countWords(std::string_view text) {
    if (text.empty()) return 0;
    // The byte length is narrowed to int32_t for ICU, so text must fit that range.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // A character instance breaks at user-perceived characters (grapheme clusters), so a combining
    // sequence or emoji counts as one unit.
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::int64_t words = 0;
    bool inWord = false;
    // Only a cluster that is exactly one U+0020 separates words; tabs, newlines and other spaces
    // count as part of a word. Example: "a  b" gives clusters a, space, space, b, so 2 words;
    // "a\tb" gives 1.
    auto isLoneSpace = [&](int32_t start, int32_t end) { return end - start == 1 && unicode.charAt(start) == u' '; };
    if (U_FAILURE(status) || !characters) {
        // Without a break iterator, fall back to code units: only the space splits.
        for (char c : text) {
            if (c == ' ') inWord = false;
            else if (!inWord) { inWord = true; ++words; }
        }
        return words;
    }
    characters->setText(unicode);
    int32_t start = characters->first();
    // Each pass examines one cluster, spanning [start, end) between consecutive boundaries.
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        if (isLoneSpace(start, end)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

TranscriptionResult TranscriptionResult::fromJSON(const Json& json) {
    auto transcription = JSONCoding::requireString(json, "transcription");
    auto asrModel = JSONCoding::requireString(json, "asr_model");
    auto transcriptionDuration = JSONCoding::requireDouble(json, "transcription_duration");
    auto audioDuration = JSONCoding::requireDouble(json, "audio_duration");
    auto words = JSONCoding::requireInt64(json, "words_transcribed");
    return TranscriptionResult(std::move(transcription), std::move(asrModel), transcriptionDuration, audioDuration, words);
}

// The keys match those fromJSON requires, so the output reads back with the same stored word
// count.
Json TranscriptionResult::toJSON() const {
    Json json = Json::object();
    json["transcription"] = transcription_;
    json["asr_model"] = asrModel_;
    json["transcription_duration"] = transcriptionDuration_;
    json["audio_duration"] = audioDuration_;
    json["words_transcribed"] = wordsTranscribed_;
    return json;
}

}  // namespace zd
