/*
 * Tests the status indicator view model, whose update calls queue their work on the main loop. The
 * updates apply in call order on a later turn and keep the object alive until then. Bars are the
 * magnitudes cut or zero-padded to barCount, then scaled by sensitivity and clamped to 0..1, with
 * NaN read as 0. When the level applied just before is below silenceThreshold, every bar is zero.
 * A new state or a level ends the wait for the microphone.
 */
#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/main_loop_fixture.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {
namespace {

using test::MainLoopTest;
using Bars = std::vector<float>;

class StatusIndicatorViewModelTest : public MainLoopTest {
protected:
    std::shared_ptr<StatusIndicatorViewModel> vm = std::make_shared<StatusIndicatorViewModel>();
};

TEST_F(StatusIndicatorViewModelTest, StartsIdleWithDefaults) {
    EXPECT_EQ(vm->currentState.get(), StatusState::none);
    EXPECT_EQ(vm->audioLevel.get(), 0.0f);
    EXPECT_TRUE(vm->frequencyMagnitudes.get().empty());
    EXPECT_EQ(vm->barCount.get(), 96);
    EXPECT_EQ(vm->sensitivity.get(), 0.5f);
    EXPECT_EQ(vm->silenceThreshold, 0.05f);
}

// expectedHead lists the first bars and every later bar must equal expectedRest, so one row
// describes all 96.
struct BarCase {
    const char* name;
    float level;
    Bars input;
    Bars expectedHead;       // the first values of the result
    float expectedRest;      // every value after the head
};
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class BarRules : public StatusIndicatorViewModelTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarRules, ComputesBarsOnTheMainQueue) {
    const auto& c = GetParam();
    // The level is queued before the magnitudes so that, applied in order, the bars see it.
    vm->updateAudioLevel(c.level);
    vm->updateFrequencyMagnitudes(c.input);
    loop->runUntilIdle();

    const Bars bars = vm->frequencyMagnitudes.get();
    ASSERT_EQ(bars.size(), 96u);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const float want = i < c.expectedHead.size() ? c.expectedHead[i] : c.expectedRest;
        EXPECT_EQ(bars[i], want) << "bar " << i;
    }
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// With the default 0.5 sensitivity and a level of at least 0.05, an input of 1.0 gives 0.5, and a
// level of 0.04 gives all zeros. In ClampsAndZeroesNaN, scaling comes before clamping: 4 becomes 2
// and then 1, -1 becomes 0, NaN becomes 0, 0.3 becomes 0.15, and the remaining 92 bars are padding
// zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, BarRules,
    ::testing::Values(
        BarCase{"LongerInputIsCut", 0.5f, Bars(128, 1.0f), {}, 0.5f},
        BarCase{"ShorterInputIsPaddedWithZeros", 0.5f, Bars(10, 1.0f), Bars(10, 0.5f), 0.0f},
        BarCase{"EmptyInputGivesZeros", 0.5f, {}, {}, 0.0f},
        BarCase{"BelowThresholdIsSilent", 0.04f, Bars(96, 1.0f), {}, 0.0f},
        BarCase{"AtThresholdIsScaled", 0.05f, Bars(96, 1.0f), {}, 0.5f},
        BarCase{"NaNLevelCountsAsSound", nan, Bars(96, 1.0f), {}, 0.5f},
        BarCase{"ClampsAndZeroesNaN", 0.5f, {4.0f, -1.0f, nan, 0.3f}, {1.0f, 0.0f, 0.0f, 0.15f}, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusIndicatorViewModelTest, ChangesOnlyOnALaterMainQueueTurnAndInCallOrder) {
    std::vector<StatusState> seen;
    auto token = vm->currentState.onChange([&](StatusState s) { seen.push_back(s); });

    // Before the loop runs nothing is visible. Afterwards the observer has seen recording and then
    // transcribing, and the level queued between them is applied too.
    vm->updateState(StatusState::recording);
    vm->updateAudioLevel(0.7f);
    EXPECT_EQ(vm->currentState.get(), StatusState::none);
    EXPECT_EQ(vm->audioLevel.get(), 0.0f);

    vm->updateState(StatusState::transcribing);
    loop->runUntilIdle();
    EXPECT_EQ(seen, (std::vector{StatusState::recording, StatusState::transcribing}));
    EXPECT_EQ(vm->currentState.get(), StatusState::transcribing);
    EXPECT_EQ(vm->audioLevel.get(), 0.7f);
}

// The silence check uses the level in effect when the queued bar update runs, not the latest one
// queued: 0.5 is applied, then the bars, then 0.0.
TEST_F(StatusIndicatorViewModelTest, SilenceUsesTheLevelAppliedJustBefore) {
    vm->updateAudioLevel(0.5f);
    vm->updateFrequencyMagnitudes(Bars(96, 1.0f));  // computed with 0.5: sound
    vm->updateAudioLevel(0.0f);
    loop->runUntilIdle();
    EXPECT_EQ(vm->frequencyMagnitudes.get(), Bars(96, 0.5f));

    vm->updateFrequencyMagnitudes(Bars(96, 1.0f));  // computed with 0.0: silence
    loop->runUntilIdle();
    EXPECT_EQ(vm->frequencyMagnitudes.get(), Bars(96, 0.0f));
}

// A state change sends one objectWillChange and leaves the level and the bars as they were.
TEST_F(StatusIndicatorViewModelTest, StateChangeKeepsLevelAndBars) {
    vm->updateAudioLevel(0.5f);
    vm->updateFrequencyMagnitudes(Bars(3, 1.0f));
    loop->runUntilIdle();
    const Bars before = vm->frequencyMagnitudes.get();

    int objectChanges = 0;
    auto token = vm->objectWillChange.sink([&](const Unit&) { ++objectChanges; });
    vm->updateState(StatusState::postProcessing);
    loop->runUntilIdle();
    EXPECT_EQ(objectChanges, 1);
    EXPECT_EQ(vm->frequencyMagnitudes.get(), before);
    EXPECT_EQ(vm->audioLevel.get(), 0.5f);
}

// A pending update holds a strong reference, so the object is freed only once the loop has run
// that update.
TEST_F(StatusIndicatorViewModelTest, PendingUpdateKeepsTheObjectAlive) {
    std::weak_ptr<StatusIndicatorViewModel> weak = vm;
    vm->updateState(StatusState::recording);
    vm.reset();
    EXPECT_FALSE(weak.expired());
    loop->runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

// A barCount of zero or below yields an empty list.
TEST_F(StatusIndicatorViewModelTest, NegativeOrZeroBarCountGivesNoBars) {
    vm->barCount = 0;
    vm->updateAudioLevel(0.5f);
    vm->updateFrequencyMagnitudes(Bars(5, 1.0f));
    loop->runUntilIdle();
    EXPECT_TRUE(vm->frequencyMagnitudes.get().empty());

    vm->barCount = -3;
    vm->updateFrequencyMagnitudes(Bars(5, 1.0f));
    loop->runUntilIdle();
    EXPECT_TRUE(vm->frequencyMagnitudes.get().empty());
}

// The wait for the microphone is said until the first level arrives (sound was delivered) or the
// phase changes, whichever comes first.
TEST_F(StatusIndicatorViewModelTest, TheMicrophoneWaitEndsWithTheFirstLevelOrTheNextState) {
    // Each ending is tried after entering recording and setting the flag by hand. Even a 0.0
    // level, or showLevels with no magnitudes, counts as the first level.
    const std::vector<std::pair<const char*, std::function<void()>>> ends = {
        {"a level", [&] { vm->updateAudioLevel(0.0f); }},
        {"a level shown at once", [&] { vm->showLevels(0.2f, std::nullopt); }},
        {"the next state", [&] { vm->updateState(StatusState::transcribing); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        vm->updateState(StatusState::recording);
        loop->runUntilIdle();
        vm->waitingForMicrophone = true;
        end();
        loop->runUntilIdle();
        EXPECT_FALSE(vm->waitingForMicrophone.get());
    }
}

}  // namespace
}  // namespace zd
