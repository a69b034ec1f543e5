/*
 * Folds level and spectrum reports from any thread into at most one pending main-loop frame. A
 * report stores the newest value under the mutex and posts a frame only when none is pending.
 * showFrame() then takes the values, shows them and schedules itself levelFrame later, stopping
 * when a frame finds nothing new.
 */
#include "dictation/indicator_level_relay.h"

#include <utility>

#include "runtime/task_queue.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

IndicatorLevelRelay::IndicatorLevelRelay(std::weak_ptr<StatusIndicatorViewModel> viewModel)
    : viewModel_(std::move(viewModel)) {}

void IndicatorLevelRelay::relayAudioLevel(float level) {
    std::lock_guard lock(mutex_);
    // A report replaces one still waiting, so a burst between frames shows only its last value.
    level_ = level;
    postFrameLocked();
}

void IndicatorLevelRelay::relayFrequencyMagnitudes(const std::vector<float>& magnitudes) {
    std::lock_guard lock(mutex_);
    magnitudes_ = magnitudes;
    postFrameLocked();
}

void IndicatorLevelRelay::postFrameLocked() {
    // A frame already due will pick these values up, so nothing more is posted.
    if (framePending_) return;
    framePending_ = true;
    // The frame holds the relay weakly and does nothing once the relay is gone.
    TaskQueue::mainLoop()->post([weak = weak_from_this()] { showFrame(weak); });
}

void IndicatorLevelRelay::showFrame(const std::weak_ptr<IndicatorLevelRelay>& weak) {
    auto self = weak.lock();
    if (!self) return;
    std::optional<float> level;
    std::optional<std::vector<float>> magnitudes;
    {
        std::lock_guard lock(self->mutex_);
        // Taken and cleared under the lock and shown outside it; reports arriving meanwhile wait
        // for the next frame.
        level = std::exchange(self->level_, std::nullopt);
        magnitudes = std::exchange(self->magnitudes_, std::nullopt);
        auto viewModel = self->viewModel_.lock();
        // Nothing new this frame: the next report is shown at once.
        if (!viewModel || (!level && !magnitudes)) {
            self->framePending_ = false;
            return;
        }
    }
    // The level goes first, as the tap reports it: the bars are drawn against it.
    if (auto viewModel = self->viewModel_.lock()) viewModel->showLevels(level, std::move(magnitudes));
    // framePending_ stays set, so the chain keeps itself going every levelFrame (16 ms) until a
    // frame finds nothing new.
    TaskQueue::mainLoop()->postAfter(levelFrame, [weak] { showFrame(weak); });
}

}  // namespace zd
