/*
 * Draws the floating indicator's bar row and runs its animation. While recording, the bars are the
 * latest frequency magnitudes scaled by sensitivity. In any other state they are a sine wave: it
 * first grows in on growthTimer_ (16 ms ticks), then travels on timer_ (33 ms ticks). setInputs
 * feeds new values and state changes to handleStateChange. Showing the widget builds the sine
 * table and starts the growth; hiding it stops both timers. Every change repaints only barsRect(),
 * and paintEvent draws through drawBars in canvas coordinates.
 */
#include "shell/adaptive_bar_visualizer.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace zd {

AdaptiveBarVisualizer::AdaptiveBarVisualizer(std::vector<float> frequencies, float sensitivity, int barCount,
                                             double maxBarHeight, QColor barColor, StatusState currentState,
                                             QWidget* parent)
    : QWidget(parent),
      frequencies_(std::move(frequencies)),
      sensitivity_(sensitivity),
      barCount_(std::max(0, barCount)),
      maxBarHeight_(maxBarHeight),
      barColor_(barColor),
      currentState_(currentState) {
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setTimerType(Qt::PreciseTimer);
    growthTimer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(waveIntervalMs);
    growthTimer_.setInterval(growthIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { waveTick(); });
    connect(&growthTimer_, &QTimer::timeout, this, [this] { growthTick(); });
}

void AdaptiveBarVisualizer::setBackgroundColor(QColor color) {
    // Only a fully opaque colour is kept. A translucent one would still need the windows behind
    // repainted, so it falls back to invalid, meaning transparent.
    if (!color.isValid() || color.alpha() != 255) color = QColor();
    if (color == background_) return;
    background_ = color;
    setAttribute(Qt::WA_TranslucentBackground, !color.isValid());
    // With an opaque fill, Qt can skip painting what lies behind the widget on each partial
    // update.
    setAttribute(Qt::WA_OpaquePaintEvent, color.isValid());
    update();
}

QRectF AdaptiveBarVisualizer::canvas() const {
    // Inset 5 at top and bottom and 10 at the sides, at most 80 high, centred.
    QRectF area = QRectF(rect()).adjusted(10, 5, -10, -5);
    const double h = std::min(area.height(), 80.0);
    area.setTop(area.center().y() - h / 2);
    area.setHeight(h);
    return area;
}

QRect AdaptiveBarVisualizer::barsRect() const {
    // The canvas's columns over the whole height: loud bars reach past a low canvas.
    const QRectF area = canvas();
    return QRect(QPoint(static_cast<int>(std::floor(area.left())), 0),
                 QPoint(static_cast<int>(std::ceil(area.right())), height() - 1)) & rect();
}

void AdaptiveBarVisualizer::setInputs(std::vector<float> frequencies, float sensitivity, int barCount,
                                      StatusState state) {
    barCount = std::max(0, barCount);
    // The same inputs draw the same bars: nothing to repaint (a silent recording's flat bars).
    if (state == currentState_ && frequencies == frequencies_ && sensitivity == sensitivity_ && barCount == barCount_)
        return;
    frequencies_ = std::move(frequencies);
    sensitivity_ = sensitivity;
    barCount_ = barCount;
    if (state != currentState_) {
        currentState_ = state;
        handleStateChange(state);
    }
    update(barsRect());
}

std::vector<double> AdaptiveBarVisualizer::barValues() const {
    std::vector<double> values(static_cast<std::size_t>(barCount_), 0.0);
    if (currentState_ == StatusState::recording) {
        const std::size_t n = std::min(values.size(), frequencies_.size());
        // Bars beyond the magnitudes given stay 0.
        for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(frequencies_[i] * sensitivity_);
        return values;
    }
    // The table exists only after the first show. Before that, non-recording bars are flat.
    if (sineTable_.empty()) return values;
    for (int i = 0; i < barCount_; ++i) values[static_cast<std::size_t>(i)] = waveValue(i);
    return values;
}

double AdaptiveBarVisualizer::waveValue(int i) const {
    const auto n = static_cast<long long>(sineTable_.size());
    if (n == 0) return 0;
    const double revealed = barCount_ * wave_.transitionProgress;
    // Bars past the revealed count stay flat.
    if (i > revealed) return 0;
    const long long k = i - static_cast<long long>(wave_.phase);
    // Double modulo keeps the index in 0..n-1 when the phase is ahead of i. For example, i=1,
    // phase 4, n=40 gives k=-3 and index 37.
    const long long index = ((k % n) + n) % n;
    const double gap = revealed - i;
    // The last ten revealed bars fade toward the edge. With 20 bars fully revealed, bar 15 has a
    // gap of 5 and so ramp 0.5.
    const double ramp = gap >= 0 ? std::min(gap / 10.0, 1.0) : 0.0;
    const double value = sensitivity_ * sineTable_[static_cast<std::size_t>(index)] * ramp * wave_.growthProgress;
    return std::clamp(value, -1.0, 1.0);
}

void AdaptiveBarVisualizer::buildSineTable() {
    const int n = 2 * barCount_;
    std::vector<double> table;
    table.reserve(static_cast<std::size_t>(n));
    // One full sine period spans 2×barCount entries, so the row shows half a period at a time. A
    // bar count of 0 gives an empty table.
    for (int k = 0; k < n; ++k) table.push_back(std::sin(k * 6.283185307179586 / n));
    sineTable_ = std::move(table);
}

void AdaptiveBarVisualizer::handleAppear() {
    // Rebuilt on every show, so the table matches the bar count in use then.
    buildSineTable();
    if (currentState_ != StatusState::recording) {
        wave_.transitionProgress = 1.0;
        startGrowthAnimation();
    }
}

void AdaptiveBarVisualizer::handleStateChange(StatusState state) {
    if (state == StatusState::recording) {
        timer_.stop();
        growthTimer_.stop();
        // Zeroing the wave means the next non-recording state grows in from nothing.
        wave_ = {};
        return;
    }
    if (timer_.isActive()) return;  // the wave already runs: no second growth
    wave_ = {.phase = 0, .transitionProgress = 1.0, .growthProgress = 0};
    startGrowthAnimation();
}

void AdaptiveBarVisualizer::stopAllTimers() {
    timer_.stop();
    growthTimer_.stop();
}

void AdaptiveBarVisualizer::startGrowthAnimation() { growthTimer_.start(); }

void AdaptiveBarVisualizer::growthTick() {
    // 0.064 per 16 ms tick reaches 1 on the 16th tick, about 256 ms, and only then does the wave
    // start.
    wave_.growthProgress = std::min(wave_.growthProgress + 0.064, 1.0);
    update(barsRect());
    if (wave_.growthProgress >= 1.0) {
        growthTimer_.stop();
        startWaveAnimation();
    }
}

void AdaptiveBarVisualizer::startWaveAnimation() { timer_.start(); }

void AdaptiveBarVisualizer::waveTick() {
    wave_.phase += 2;
    // Two table steps per 33 ms tick. The phase returns to 0 once it passes the bar count.
    if (wave_.phase > barCount_) wave_.phase = 0;
    update(barsRect());
}

void AdaptiveBarVisualizer::drawBars(QPainter& context, QSizeF size) const {
    const double w = size.width();
    const double centre = size.height() * 0.5;
    QPen line(QColor(142, 142, 147), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    line.setMiterLimit(10);
    context.setPen(line);
    // The centre line is drawn even with no bars.
    context.drawLine(QPointF(0, centre), QPointF(w, centre));
    const auto values = barValues();
    if (barCount_ == 0) return;
    // One-pixel gaps between bars. For example, 180 px and 20 bars give (180−19)/20 = 8.05 px per
    // bar and a step of 9.05.
    const double barWidth = (w - (barCount_ - 1)) / barCount_;
    const double step = barWidth + 1;
    context.setPen(Qt::NoPen);
    context.setBrush(barColor_);
    context.setRenderHint(QPainter::Antialiasing, true);
    // Each bar is two rectangles, above and below the line, handed to the painter in one call.
    std::vector<QRectF> rects;
    rects.reserve(2 * static_cast<std::size_t>(barCount_));
    for (int i = 0; i < barCount_; ++i) {
        // The bar is mirrored about the centre, so the sign of the value is lost.
        const double h = std::abs(values[static_cast<std::size_t>(i)]) * maxBarHeight_;
        if (h <= 0) continue;
        const double x = i * step;
        rects.emplace_back(x, centre - h, barWidth, h);
        rects.emplace_back(x, centre, barWidth, h);
    }
    if (!rects.empty()) context.drawRects(rects.data(), static_cast<int>(rects.size()));
}

void AdaptiveBarVisualizer::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (background_.isValid()) painter.fillRect(event->rect(), background_);
    const QRectF area = canvas();
    // drawBars works from the canvas's own origin.
    painter.translate(area.topLeft());
    drawBars(painter, area.size());
}

void AdaptiveBarVisualizer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    handleAppear();
}

void AdaptiveBarVisualizer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // No ticking while hidden. The next show restarts the animation through handleAppear.
    stopAllTimers();
}

}  // namespace zd
