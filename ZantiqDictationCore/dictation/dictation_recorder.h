#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace zd {

// The microphone as the dictation road uses it: one recording at a time, started and stopped on
// the main thread.
class DictationRecorder {
public:
    // A recording that began. `notice` tells the user something about it that they did not choose,
    // such as another microphone standing in for the chosen one that is gone.
    struct Started {
        std::optional<std::string> notice;
    };
    // A finished recording, converted to 16 kHz mono 16-bit WAV.
    struct Recorded {
        std::filesystem::path file;
        // Why the recording ended before the user stopped it (the microphone was removed, say);
        // the file holds what was recorded until then. Empty for a recording the user stopped.
        std::optional<std::string> cutShort;
        // The microphone went away during the recording and the rest came from another input,
        // in words; empty when one microphone recorded it all.
        std::optional<std::string> inputMoved = std::nullopt;
    };
    // A stop that could not hand over a converted recording.
    struct Failure {
        Error error;
        // What was recorded, where it still is (unconverted, perhaps in the temporary folder);
        // empty when nothing is left of it.
        std::filesystem::path audio;
    };
    using StopResult = std::expected<Recorded, Failure>;
    using StopCompletion = std::function<void(StopResult)>;

    virtual ~DictationRecorder() = default;

    // What a start learnt after startRecording() returned: a recorder whose start waits on the
    // sound server does that part off the main thread. A notice about the recording that began
    // (as Started's), or the error that kept it from beginning: nothing records then, and a stop
    // that comes before this is handled reports the same error instead.
    struct StartFollowUp {
        std::optional<std::string> notice;
        std::optional<Error> failure;
    };
    using StartFollowUpHandler = std::function<void(StartFollowUp)>;

    // Whether a recording is starting or running.
    virtual bool isRecording() const = 0;
    // Whether the microphone has delivered sound since the last start began (a sound server that
    // is stopped or hung delivers none). Any thread.
    virtual bool soundArrived() const = 0;
    // Main thread; returns at once. A failed start leaves nothing recording and says why, here or
    // in a follow-up.
    virtual std::expected<Started, Error> startRecording() = 0;
    // Set once, on the main thread, before the first start; called on the main queue.
    virtual void setStartFollowUpHandler(StartFollowUpHandler handler) { (void)handler; }
    // Main thread. The completion runs exactly once, on any thread: every stop calls back, with
    // the recording or with what went wrong.
    virtual void stopRecording(StopCompletion completion) = 0;
    // The live level and spectrum, called on the capture thread while recording. Main thread.
    virtual void setLevelHandlers(std::function<void(float)> level,
                                  std::function<void(const std::vector<float>&)> spectrum) = 0;
    // Prepares the input so that the next start only has to begin. Main thread.
    virtual void preWarmAudioEngine() = 0;
    // The recordings an earlier run left unfinished (it was killed during them), repaired and kept
    // among the failed recordings: where each is now. Any thread but the main one; once a run.
    virtual std::vector<std::filesystem::path> keepUnfinishedRecordings() { return {}; }
    // The program quits: a recording in progress is finished and kept among the failed
    // recordings, for the next run to tell, and the microphone is let go. Main thread.
    virtual void keepRecordingForTermination() {}
};

}  // namespace zd
