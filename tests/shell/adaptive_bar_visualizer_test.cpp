// The bar visualiser's numbers: bar values while recording, the wave of the waiting phases, its
// growth and phase, and what is painted.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "shell/adaptive_bar_visualizer.h"
#include "support/qt_app.h"

namespace zd {
namespace {

class AdaptiveBarVisualizerTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }
    static std::unique_ptr<AdaptiveBarVisualizer> make(std::vector<float> f, int bars, StatusState state,
                                                       float sensitivity = 0.5f) {
        return std::make_unique<AdaptiveBarVisualizer>(std::move(f), sensitivity, bars, 40.0, QColor(Qt::blue), state);
    }
};

TEST_F(AdaptiveBarVisualizerTest, RecordingBarsFollowTheSpectrum) {
    struct Case {
        std::vector<float> frequencies;
        int bars;
        std::vector<double> expected;
    } cases[] = {
        {{0.2f, 0.4f}, 4, {0.1, 0.2, 0, 0}},          // fewer values: the rightmost bars stay flat
        {{0.2f, 0.4f, 0.6f, 0.8f}, 2, {0.1, 0.2}},    // extra values are ignored
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequencies.size() << " values in " << c.bars << " bars");
        [&] {
            auto v = make(c.frequencies, c.bars, StatusState::recording);
            const auto values = v->barValues();
            ASSERT_EQ(values.size(), c.expected.size());
            for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.expected[i], 1e-6);
        }();
    }
}

TEST_F(AdaptiveBarVisualizerTest, WaitingPhasesBeforeAppearanceAreFlat) {
    auto v = make({}, 8, StatusState::transcribing);
    EXPECT_EQ(v->barValues(), std::vector<double>(8, 0.0));
}

TEST_F(AdaptiveBarVisualizerTest, WaveGrowsInThenTravelsAndWrapsAtTheBarCount) {
    auto v = make({}, 96, StatusState::transcribing);
    v->handleAppear();
    EXPECT_EQ(v->sineTable().size(), 192u);
    EXPECT_TRUE(v->isGrowing());
    EXPECT_DOUBLE_EQ(v->waveAnimationState().transitionProgress, 1.0);
    int ticks = 0;
    while (v->isGrowing() && ticks < 100) {
        v->growthTick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 16);
    EXPECT_TRUE(v->isWaveRunning());
    EXPECT_DOUBLE_EQ(v->waveAnimationState().growthProgress, 1.0);
    // At full growth a bar reaches at most sensitivity (0.5) x 40 = 20 points.
    double peak = 0;
    for (double value : v->barValues()) peak = std::max(peak, std::abs(value));
    EXPECT_NEAR(peak, 0.5, 1e-3);
    // The last bar tapers to a tenth, the tenth from the end is whole.
    EXPECT_NEAR(std::abs(v->waveValue(95)), 0.1 * 0.5 * std::abs(std::sin(95 * 6.283185307179586 / 192)), 1e-9);
    for (int i = 0; i < 48; ++i) v->waveTick();
    EXPECT_DOUBLE_EQ(v->waveAnimationState().phase, 96);
    v->waveTick();
    EXPECT_DOUBLE_EQ(v->waveAnimationState().phase, 0);
}

TEST_F(AdaptiveBarVisualizerTest, StateChanges) {
    auto v = make({}, 96, StatusState::recording);
    v->handleAppear();
    EXPECT_FALSE(v->isGrowing());  // appearing while recording: the bars follow the spectrum

    v->setInputs({}, 0.5f, 96, StatusState::transcribing);
    EXPECT_TRUE(v->isGrowing());
    // Recording again while the growth runs stops it; no wave starts.
    v->setInputs({}, 0.5f, 96, StatusState::recording);
    EXPECT_FALSE(v->isGrowing());
    EXPECT_FALSE(v->isWaveRunning());
    EXPECT_DOUBLE_EQ(v->waveAnimationState().growthProgress, 0);

    v->setInputs({}, 0.5f, 96, StatusState::transcribing);
    for (int i = 0; i < 16; ++i) v->growthTick();
    ASSERT_TRUE(v->isWaveRunning());
    v->waveTick();
    // postProcessing while the wave runs changes nothing.
    v->setInputs({}, 0.5f, 96, StatusState::postProcessing);
    EXPECT_FALSE(v->isGrowing());
    EXPECT_DOUBLE_EQ(v->waveAnimationState().phase, 2);
    EXPECT_DOUBLE_EQ(v->waveAnimationState().growthProgress, 1.0);
    v->stopAllTimers();
    EXPECT_FALSE(v->isWaveRunning());
}

// Rows of the painted image that hold a bar colour, in column x.
int paintedHeight(const QImage& image, int x) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        if (qBlue(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) < 50) ++n;
    return n;
}

TEST_F(AdaptiveBarVisualizerTest, DrawsMirroredBarsOnTheCentreLine) {
    // Two bars of 0.3 and -0.3 (sensitivity 1) on a 21 x 100 canvas: 10 wide each, 1 apart,
    // 12 points above and below the centre, the same for either sign.
    auto v = make({0.3f, -0.3f}, 2, StatusState::recording, 1.0f);
    QImage image(21, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        v->drawBars(painter, QSizeF(21, 100));
    }
    EXPECT_EQ(paintedHeight(image, 5), 24);
    EXPECT_EQ(paintedHeight(image, 15), 24);
    EXPECT_EQ(paintedHeight(image, 10), 0);  // the gap
    auto none = make({}, 0, StatusState::recording);
    QImage line(20, 20, QImage::Format_ARGB32);
    line.fill(Qt::transparent);
    {
        QPainter painter(&line);
        none->drawBars(painter, QSizeF(20, 20));
    }
    EXPECT_NE(qAlpha(line.pixel(10, 10)) + qAlpha(line.pixel(10, 9)), 0);  // only the centre line
    EXPECT_EQ(qAlpha(line.pixel(10, 2)), 0);
}

}  // namespace
}  // namespace zd
