/*
 * Writes the four measurements as one JSON object under snake_case keys; nothing here reads them
 * back.
 */
#include "foundation/usage_data.h"

namespace zd {

Json UsageData::toJSON() const {
    Json json = Json::object();
    json["words_transcribed"] = wordsTranscribed_;
    json["audio_duration"] = audioDuration_;
    json["transcription_duration"] = transcriptionDuration_;
    json["asr_model"] = asrModel_;
    return json;
}

}  // namespace zd
