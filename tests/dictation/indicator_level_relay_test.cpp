// The recorder's live level and spectrum on their way from the tap thread to the indicator.
#include <gtest/gtest.h>

#include <thread>

#include "dictation/indicator_level_relay.h"
#include "support/main_loop_fixture.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {
namespace {

using LevelRelayTest = test::MainLoopTest;

// The tap thread reports a level and a spectrum for every few milliseconds of sound; the indicator
// gets the newest of them once a display frame, the level first, since the bars are drawn against
// it.
TEST_F(LevelRelayTest, TheIndicatorGetsTheTapsNewestLevelAndSpectrumOnceAFrame) {
    auto indicator = std::make_shared<StatusIndicatorViewModel>();
    auto relay = std::make_shared<IndicatorLevelRelay>(indicator);
    auto report = [&](float level, float magnitude) {
        relay->relayAudioLevel(level);
        relay->relayFrequencyMagnitudes(std::vector<float>(128, magnitude));
    };
    std::thread tap([&] {
        for (int i = 1; i <= 5; ++i) report(static_cast<float>(i) / 10, static_cast<float>(i) / 10);
    });
    tap.join();
    EXPECT_EQ(loop->runUntilIdle(), 1);  // one hop: the view model takes both at once
    EXPECT_FLOAT_EQ(indicator->audioLevel.get(), 0.5f);
    EXPECT_EQ(indicator->frequencyMagnitudes.get(), indicator->barsFor(std::vector<float>(128, 0.5f)));
    EXPECT_GT(indicator->frequencyMagnitudes.get().front(), 0.0f);

    // Within the frame the next reports wait; a quiet buffer's spectrum is then drawn against its
    // own level, so all bars are flat.
    report(0.3f, 0.3f);
    report(0.01f, 1.0f);
    loop->runUntilIdle();
    EXPECT_FLOAT_EQ(indicator->audioLevel.get(), 0.5f);
    loop->runFor(IndicatorLevelRelay::levelFrame);
    EXPECT_FLOAT_EQ(indicator->audioLevel.get(), 0.01f);
    EXPECT_EQ(indicator->frequencyMagnitudes.get(), std::vector<float>(96, 0.0f));

    // A frame without reports ends the pacing: the next report is shown at once.
    loop->runFor(2 * IndicatorLevelRelay::levelFrame);
    EXPECT_EQ(loop->pendingTimers(), 0u);
    report(0.4f, 0.4f);
    loop->runUntilIdle();
    EXPECT_FLOAT_EQ(indicator->audioLevel.get(), 0.4f);

    // Once the relay is gone a frame already asked for shows nothing.
    report(0.2f, 0.2f);
    relay.reset();
    loop->runFor(4 * IndicatorLevelRelay::levelFrame);
    EXPECT_FLOAT_EQ(indicator->audioLevel.get(), 0.4f);
}

}  // namespace
}  // namespace zd
