#include "platform/linux/atspi/atspi_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "runtime/call_budget.h"
#include "support/services.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AccessibilityThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ZD_REQUIRE_SERVICE(test::hasAtspi(), "the AT-SPI bus"); }

    AtspiThread& thread = AtspiThread::shared();

    // Waits until everything queued on the thread before now has run.
    void drain() {
        std::promise<void> done;
        thread.post([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    }
};

// A program that answers in time gives its answer; one that does not costs its caller the
// deadline only, is not asked again until its late answer came (which is dropped), and a question
// queued behind it whose caller gave up is never asked at all.
TEST_F(AccessibilityThreadTest, ACallerWaitsNoLongerThanItsDeadline) {
    EXPECT_EQ(thread.call<int>("a quick program", "a number", Clock::now() + 10s, [] { return 7; }), 7);
    EXPECT_FALSE(thread.isCurrent());
    EXPECT_EQ(thread.call<bool>("a quick program", "where it runs", Clock::now() + 10s, [this] { return thread.isCurrent(); }),
              true);

    std::promise<void> release;
    auto held = release.get_future().share();
    std::atomic<bool> lateRan{false}, queuedRan{false};
    const auto asked = Clock::now();
    EXPECT_EQ(thread.call<int>(":1.77", "a slow answer", Clock::now() + 50ms, [held, &lateRan] {
        held.wait();
        lateRan = true;
        return 1;
    }), std::nullopt);
    EXPECT_LT(Clock::now() - asked, 5s);
    EXPECT_TRUE(thread.unresponsive(":1.77"));
    // Not asked while its late answer is outstanding.
    EXPECT_EQ(thread.call<int>(":1.77", "another question", Clock::now() + 10s, [] { return 2; }), std::nullopt);
    // Another program's question waits behind it; its caller gives up, and it is not asked later.
    EXPECT_EQ(thread.call<int>(":1.78", "a question", Clock::now() + 50ms, [&queuedRan] {
        queuedRan = true;
        return 3;
    }), std::nullopt);
    EXPECT_FALSE(thread.unresponsive(":1.78")) << "it was never asked";

    release.set_value();
    drain();
    EXPECT_TRUE(lateRan);
    EXPECT_FALSE(queuedRan);
    // The late program is left alone for a while after its answer, then asked again.
    EXPECT_TRUE(thread.unresponsive(":1.77"));
    EXPECT_EQ(thread.call<int>(":1.78", "a question", Clock::now() + 10s, [] { return 4; }), 4);
}

// Within a budget (one dictation's context), a program that missed a deadline is not asked again
// even once it answered.
TEST_F(AccessibilityThreadTest, AProgramThatMissedTheBudgetIsNotAskedAgainWithinIt) {
    CallBudget budget(10s);
    std::promise<void> release;
    auto held = release.get_future().share();
    EXPECT_EQ(thread.call<int>(":1.90", "a slow answer", Clock::now() + 50ms, [held] {
        held.wait();
        return 1;
    }), std::nullopt);
    EXPECT_TRUE(CallBudget::isUnresponsive(":1.90"));
    release.set_value();
    drain();
    std::atomic<bool> asked{false};
    EXPECT_EQ(thread.call<int>(":1.90", "a later question", Clock::now() + 10s, [&asked] {
        asked = true;
        return 2;
    }), std::nullopt);
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace zd
