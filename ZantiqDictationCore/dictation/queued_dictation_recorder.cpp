#include "dictation/queued_dictation_recorder.h"

#include <utility>

#include "engine/audio_recorder.h"
#include "platform/recording_volumes.h"
#include "platform/termination_hooks.h"
#include "runtime/task_group.h"
#include "runtime/task_queue.h"

namespace zd {

QueuedDictationRecorder::QueuedDictationRecorder(std::shared_ptr<AudioRecorder> recorder,
                                                 std::shared_ptr<RecordingVolumes> volumes,
                                                 std::shared_ptr<LoggerProtocol> logger)
    : recorder_(std::move(recorder)),
      volumes_(std::move(volumes)),
      logger_(std::move(logger)),
      queue_(TaskQueue::serial("com.zantiqdictation.recorder")) {
    // The recorder's notices of a start (another microphone) and of a stop (cut short) go with
    // what those hand back.
    recorder_->setNoticeHandler([state = state_](const RecorderNotice& notice) {
        std::lock_guard lock(state->mutex);
        if (notice.kind == RecorderNotice::Kind::microphoneSubstituted) state->started = notice.message;
        if (notice.kind == RecorderNotice::Kind::recordingCut) state->cutShort = notice.message;
        if (notice.kind == RecorderNotice::Kind::microphoneMoved) state->moved = notice.message;
    });
    // Not on the recorder's queue: a recording starts whatever the ended run left to put back
    // (the volumes themselves put it back before a recording changes them).
    TaskQueue::workerPool()->post([volumes = volumes_, logger = logger_] {
        for (const auto& line : volumes->restoreVolumesOfAnEndedRun())
            if (logger) logger->log(line, LogCategory::defaultCategory, LogLevel::info);
    });
    // Added before the recorder adds its own: at the end of the process the work already on the
    // queue (a pre-warm preparing its file) ends first, so that the recorder's own step finds and
    // removes what it prepared.
    TerminationHooks::add([weak = std::weak_ptr<TaskQueue>(queue_)] {
        auto queue = weak.lock();
        if (!queue) return;
        TaskGroup drained;
        drained.enter();
        queue->post([drained]() mutable { drained.leave(); });
        (void)drained.wait(kTerminationBound);
    });
}

QueuedDictationRecorder::~QueuedDictationRecorder() = default;

bool QueuedDictationRecorder::isStarting() const {
    std::lock_guard lock(state_->mutex);
    return state_->starting;
}

bool QueuedDictationRecorder::isRecording() const { return isStarting() || recorder_->isRecording(); }

bool QueuedDictationRecorder::soundArrived() const { return recorder_->soundArrived(); }

std::expected<DictationRecorder::Started, Error> QueuedDictationRecorder::startRecording() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->starting) return Started{};
        state_->started.reset();
        state_->cutShort.reset();
        state_->moved.reset();
        state_->starting = true;
    }
    // Counted from the hotkey: the start itself may wait on the sound server.
    recorder_->awaitSound();
    queue_->post([recorder = recorder_, volumes = volumes_, state = state_] {
        auto started = recorder->startRecording();
        StartFollowUp followUp;
        StartFollowUpHandler handler;
        {
            std::lock_guard lock(state->mutex);
            state->starting = false;
            handler = state->followUp;
            if (!started) {
                followUp.failure = started.error();
            } else {
                followUp.notice = std::exchange(state->started, std::nullopt);
                // Volumes the recording could not change are told with its start.
                if (auto refused = volumes->takeRefusal())
                    followUp.notice = followUp.notice ? *followUp.notice + "\n\n" + *refused : *refused;
            }
        }
        if (handler && (followUp.failure || followUp.notice))
            TaskQueue::mainLoop()->post([handler, followUp] { handler(followUp); });
    });
    return Started{};
}

void QueuedDictationRecorder::setStartFollowUpHandler(StartFollowUpHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->followUp = std::move(handler);
}

void QueuedDictationRecorder::stopRecording(StopCompletion completion) {
    // The recorder tells a cut before it calls back, on the same thread.
    queue_->post([recorder = recorder_, state = state_, completion = std::move(completion)] {
        recorder->stopRecording([state, completion](std::expected<std::filesystem::path, Error> file) {
            if (file) {
                std::optional<std::string> cut, moved;
                {
                    std::lock_guard lock(state->mutex);
                    cut = std::exchange(state->cutShort, std::nullopt);
                    moved = std::exchange(state->moved, std::nullopt);
                }
                completion(Recorded{*file, std::move(cut), std::move(moved)});
                return;
            }
            // What was recorded and could not be made ready is handed on for keeping.
            const auto* error = file.error().as<AudioRecorderError>();
            completion(std::unexpected(Failure{file.error(), error ? error->audio() : std::filesystem::path()}));
        });
    });
}

void QueuedDictationRecorder::setLevelHandlers(std::function<void(float)> level,
                                               std::function<void(const std::vector<float>&)> spectrum) {
    recorder_->setAudioLevelUpdateHandler(std::move(level));
    recorder_->setFrequencyDataUpdateHandler(std::move(spectrum));
}

void QueuedDictationRecorder::preWarmAudioEngine() {
    queue_->post([recorder = recorder_] { recorder->preWarmAudioEngine(); });
}

std::vector<std::filesystem::path> QueuedDictationRecorder::keepUnfinishedRecordings() {
    return recorder_->keepUnfinishedRecordings();
}

void QueuedDictationRecorder::keepRecordingForTermination() {
    // What the queue has not done by the bound, the process's end hooks still do.
    TaskGroup done;
    done.enter();
    queue_->post([recorder = recorder_, done]() mutable {
        recorder->endForTermination();
        done.leave();
    });
    if (done.wait(kTerminationBound) == WaitResult::timedOut && logger_)
        logger_->log("The recorder did not finish within " + std::to_string(kTerminationBound.count()) +
                         " s as the program ended; the end of the process keeps the recording",
                     LogCategory::defaultCategory, LogLevel::error);
}

}  // namespace zd
