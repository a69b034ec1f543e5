#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zd {

// Something about a recording that the user should hear of although nothing failed outright:
// what the recorder hands its notice handler.
struct RecorderNotice {
    enum class Kind {
        microphoneSubstituted,     // the chosen microphone is gone; another one records
        recordingCut,              // the microphone went away during the recording: only the part before
        // the microphone went away during the recording and the sound server went on with another
        microphoneMoved,
        unfinishedRecordingsKept,  // recordings an ended run left unfinished were repaired and kept
    };
    Kind kind;
    std::string message;
    std::vector<std::filesystem::path> keptRecordings;  // of unfinishedRecordingsKept
};

}  // namespace zd
