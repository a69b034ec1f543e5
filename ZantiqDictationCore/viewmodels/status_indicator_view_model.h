#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "runtime/observable_value.h"
#include "viewmodels/observable_object.h"
#include "viewmodels/status_state.h"

namespace zd {

// State behind the floating status indicator: the dictation's phase, the live microphone level and
// the bar heights of the visualiser.
//
// The update operations may be called from any thread. Each one hands its change to the main queue
// (even when called there), so a property never changes inside the caller's own call and changes
// apply in call order. Properties are read on the main thread only. Must be held in a shared_ptr:
// a pending update keeps the object alive until it has run.
class StatusIndicatorViewModel : public ObservableObject,
                                 public std::enable_shared_from_this<StatusIndicatorViewModel> {
public:
    StatusIndicatorViewModel();

    ObservableValue<StatusState> currentState{StatusState::none};
    // The service has not answered the completion request for a while: the indicator says that
    // it waits for the service rather than only "Processing...". Cleared by every new state.
    ObservableValue<bool> waitingForService{false};
    // While recording: the microphone has delivered no sound since the hotkey, which the indicator
    // says in place of "Stop Recording". Cleared by every new state and by the first level.
    ObservableValue<bool> waitingForMicrophone{false};
    ObservableValue<float> audioLevel{0.0f};
    ObservableValue<std::vector<float>> frequencyMagnitudes;
    ObservableValue<int> barCount{96};
    ObservableValue<float> sensitivity{0.5f};
    // Below this level every bar is drawn at zero.
    const float silenceThreshold = 0.05f;

    void updateState(StatusState state);
    void updateAudioLevel(float level);
    void updateFrequencyMagnitudes(std::vector<float> magnitudes);
    // Main thread: stores a level and the bars of a spectrum now, the level first (the bars are
    // computed against it), for a caller on the main queue that already shows them once a frame.
    void showLevels(std::optional<float> level, std::optional<std::vector<float>> magnitudes);

    // The bars shown for a spectrum: `barCount` values, silent below the threshold, otherwise each
    // value scaled by `sensitivity` and limited to 0...1 (a value that is not a number shows as 0).
    // Reads the current properties; main thread.
    std::vector<float> barsFor(const std::vector<float>& magnitudes) const;
};

}  // namespace zd
