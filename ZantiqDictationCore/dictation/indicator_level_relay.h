#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zd {

class StatusIndicatorViewModel;

// Carries the recorder's live level and spectrum from the capture thread to the indicator's view
// model on the main queue. The tap reports a buffer every few milliseconds; the indicator shows
// the newest values once a display frame: values that come in between replace the ones waiting,
// and a frame without reports ends the pacing, so the next report is shown at once. Made with
// std::make_shared (its frames hold it weakly); the relay operations run on any thread.
class IndicatorLevelRelay : public std::enable_shared_from_this<IndicatorLevelRelay> {
public:
    static constexpr std::chrono::milliseconds levelFrame{16};

    explicit IndicatorLevelRelay(std::weak_ptr<StatusIndicatorViewModel> viewModel);

    void relayAudioLevel(float level);
    void relayFrequencyMagnitudes(const std::vector<float>& magnitudes);

private:
    void postFrameLocked();
    static void showFrame(const std::weak_ptr<IndicatorLevelRelay>& weak);

    std::weak_ptr<StatusIndicatorViewModel> viewModel_;
    std::mutex mutex_;
    std::optional<float> level_;
    std::optional<std::vector<float>> magnitudes_;
    bool framePending_ = false;  // a frame is due: reports wait for it
};

}  // namespace zd
