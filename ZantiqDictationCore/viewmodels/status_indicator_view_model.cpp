/*
 * Carries the indicator's phase, microphone level and visualiser bars onto the main queue and
 * turns a raw spectrum into bar heights. Each update operation posts a closure that holds a
 * shared_from_this copy, clears whichever waiting flag the new value disproves, then assigns the
 * property. showLevels does the same work at once for a caller already on the main thread. Both
 * paths build bars through barsFor.
 */
#include "viewmodels/status_indicator_view_model.h"

#include <algorithm>
#include <cmath>

#include "runtime/task_queue.h"

namespace zd {

StatusIndicatorViewModel::StatusIndicatorViewModel() {
    publishes(currentState);
    publishes(audioLevel);
    publishes(frequencyMagnitudes);
    publishes(barCount);
    publishes(sensitivity);
    publishes(waitingForService);
    publishes(waitingForMicrophone);
}

void StatusIndicatorViewModel::updateState(StatusState state) {
    // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the object, so an instance
    // that is not held in a shared_ptr fails here instead of posting.
    TaskQueue::mainLoop()->post([self = shared_from_this(), state] {
        if (self->waitingForService.get()) self->waitingForService = false;
        if (self->waitingForMicrophone.get()) self->waitingForMicrophone = false;
        self->currentState = state;
    });
}

void StatusIndicatorViewModel::updateAudioLevel(float level) {
    TaskQueue::mainLoop()->post([self = shared_from_this(), level] {
        // A level is sound delivered.
        if (self->waitingForMicrophone.get()) self->waitingForMicrophone = false;
        self->audioLevel = level;
    });
}

void StatusIndicatorViewModel::updateFrequencyMagnitudes(std::vector<float> magnitudes) {
    TaskQueue::mainLoop()->post([self = shared_from_this(), magnitudes = std::move(magnitudes)] {
        // The bars are computed when the closure runs, against the audioLevel and barCount current
        // then, not those at the call.
        self->frequencyMagnitudes = self->barsFor(magnitudes);
    });
}

void StatusIndicatorViewModel::showLevels(std::optional<float> level, std::optional<std::vector<float>> magnitudes) {
    if (level && waitingForMicrophone.get()) waitingForMicrophone = false;
    if (level) audioLevel = *level;
    if (magnitudes) frequencyMagnitudes = barsFor(*magnitudes);
}

std::vector<float> StatusIndicatorViewModel::barsFor(const std::vector<float>& magnitudes) const {
    // A negative bar count would make no sense to draw; treat it as no bars.
    const auto n = static_cast<std::size_t>(std::max(0, barCount.get()));
    std::vector<float> bars(n, 0.0f);
    // NaN compares false here, so a level that is not a number counts as sound.
    if (audioLevel.get() < silenceThreshold) return bars;

    const float factor = sensitivity.get();
    // Extra magnitudes are dropped and missing ones stay 0. With 3 magnitudes and barCount 96,
    // bars 0 to 2 are scaled and the other 93 stay 0.
    const std::size_t k = std::min(n, magnitudes.size());
    for (std::size_t i = 0; i < k; ++i) {
        const float product = magnitudes[i] * factor;
        bars[i] = std::isnan(product) ? 0.0f : std::clamp(product, 0.0f, 1.0f);
    }
    return bars;
}

}  // namespace zd
