#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dictation/dictation_recorder.h"
#include "foundation/logger_protocol.h"

namespace zd {

class AudioRecorder;
class TaskQueue;
class RecordingVolumes;

// The dictation road's microphone over the audio recorder. Everything that waits on the sound
// server or the disk for a recording (the start's volumes, microphone and stream, the stop, the
// pre-warm, the volumes an ended run left changed) runs on a serial queue of its own, in the order
// the main thread asked for it; the main thread only starts that work and takes the answers. A
// start returns at once, whatever the sound server does; what it learns later (a notice, or that
// nothing could start) comes to the start follow-up handler on the main queue, and a stop queued
// behind a failed start reports that failure.
//
// Main thread unless said otherwise; the queue's work holds what it needs, so it may outlast this
// object.
class QueuedDictationRecorder : public DictationRecorder {
public:
    // The program quits during a recording: how long keepRecordingForTermination() gives the queue
    // to finish and keep it and to put the volumes back (each wait on the sound server has its own
    // deadline within this).
    static constexpr std::chrono::seconds kTerminationBound{10};

    // `recorder` reports its notices through this object: its notice handler is taken. On the
    // queue first, before any recording: the volumes an ended run left changed are put back,
    // each line going to `logger` (may be null).
    QueuedDictationRecorder(std::shared_ptr<AudioRecorder> recorder, std::shared_ptr<RecordingVolumes> volumes,
                            std::shared_ptr<LoggerProtocol> logger);
    ~QueuedDictationRecorder() override;

    // Whether a recording is starting (asked for, and not yet started or failed) or running.
    bool isRecording() const override;
    bool soundArrived() const override;
    // Whether a start is asked for and has not yet started or failed.
    bool isStarting() const;
    std::expected<Started, Error> startRecording() override;
    void setStartFollowUpHandler(StartFollowUpHandler handler) override;
    void stopRecording(StopCompletion completion) override;
    void setLevelHandlers(std::function<void(float)> level,
                          std::function<void(const std::vector<float>&)> spectrum) override;
    void preWarmAudioEngine() override;
    // Any thread but the main one.
    std::vector<std::filesystem::path> keepUnfinishedRecordings() override;
    // The one wait of the main thread on the queue, bounded by kTerminationBound: the program ends.
    void keepRecordingForTermination() override;

private:
    // What the recorder told during the start or the stop in progress, and the start in hand;
    // main thread, the queue and the recorder's finish thread.
    struct State {
        std::mutex mutex;
        std::optional<std::string> started;
        std::optional<std::string> cutShort;
        std::optional<std::string> moved;  // the microphone went away and another one went on
        bool starting = false;
        StartFollowUpHandler followUp;
    };

    std::shared_ptr<AudioRecorder> recorder_;
    std::shared_ptr<RecordingVolumes> volumes_;
    std::shared_ptr<LoggerProtocol> logger_;
    std::shared_ptr<TaskQueue> queue_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zd
