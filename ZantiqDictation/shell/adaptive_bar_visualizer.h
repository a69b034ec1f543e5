#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "viewmodels/status_state.h"

class QPainter;

namespace zd {

// The row of bars of the floating indicator: live spectrum bars while recording, a travelling
// sine wave that grows in during the later phases.
class AdaptiveBarVisualizer : public QWidget {
public:
    struct WaveAnimationState {
        double phase = 0;
        double transitionProgress = 0;
        double growthProgress = 0;
    };

    AdaptiveBarVisualizer(std::vector<float> frequencies, float sensitivity, int barCount, double maxBarHeight,
                          QColor barColor, StatusState currentState, QWidget* parent = nullptr);

    // Inputs from the indicator, given again at every change of its view model.
    void setInputs(std::vector<float> frequencies, float sensitivity, int barCount, StatusState state);

    // An opaque colour makes the visualizer fill its own rectangle with it, so that a change of the
    // bars repaints only them and not the windows behind; an invalid one leaves it transparent.
    void setBackgroundColor(QColor color);
    QColor backgroundColor() const { return background_; }
    // Where the bars and their centre line are drawn, in the visualizer's coordinates: what a
    // change of the bars repaints.
    QRect barsRect() const;

    void drawBars(QPainter& context, QSizeF size) const;
    std::vector<double> barValues() const;
    double waveValue(int index) const;
    void buildSineTable();
    void handleAppear();
    void handleStateChange(StatusState state);
    void stopAllTimers();
    void startGrowthAnimation();
    void growthTick();
    void startWaveAnimation();
    void waveTick();

    const WaveAnimationState& waveAnimationState() const { return wave_; }
    const std::vector<double>& sineTable() const { return sineTable_; }
    bool isWaveRunning() const { return timer_.isActive(); }
    bool isGrowing() const { return growthTimer_.isActive(); }
    StatusState currentState() const { return currentState_; }

    static constexpr int growthIntervalMs = 16;
    static constexpr int waveIntervalMs = 33;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRectF canvas() const;

    std::vector<float> frequencies_;
    float sensitivity_;
    int barCount_;
    double maxBarHeight_;
    QColor barColor_;
    QColor background_;
    StatusState currentState_;
    WaveAnimationState wave_;
    QTimer timer_;
    QTimer growthTimer_;
    std::vector<double> sineTable_;
};

}  // namespace zd
