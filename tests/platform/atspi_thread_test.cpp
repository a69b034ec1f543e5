#include "platform/linux/atspi/atspi_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/call_budget.h"
#include "support/services.h"
#include "support/session_backends.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AccessibilityThreadTest : public ::testing::Test {
protected:
    // The thread has started and set libatspi up before a test's first deadline counts: that
    // start (slow under the sanitizers) is no program's late answer.
    void SetUp() override {
        ZD_REQUIRE_SERVICE(test::hasAtspi(), "the AT-SPI bus");
        drain();
    }

    AtspiThread& thread = *test::sessionThreads().accessibility;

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


// The lines the thread writes, kept.
class KeptLines : public BackendLog {
public:
    void write(LogType, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    }
    bool has(const std::string& words) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(words) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// In a process of its own (one accessibility thread to a process): the end of the run while the
// thread is held inside a call. The caller of a question queued behind it stops waiting, the end waits no
// longer than its limit and says that the thread was left, and the queued question is never
// asked; a later question finds no accessibility without waiting, and the held thread ends once
// its call returns. Exits 0 when all of that holds, else says what did not.
void endWhileACallIsInHand() {
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(1);
    };
    auto lines = std::make_shared<KeptLines>();
    auto owned = std::make_shared<AtspiThread>(lines);
    AtspiThread& thread = *owned;
    std::promise<void> entered, release;
    auto held = release.get_future().share();
    thread.post([&entered, held] {
        entered.set_value();
        held.wait();
    });
    entered.get_future().wait();
    std::atomic<bool> queuedRan{false}, laterRan{false};
    auto queued = std::async(std::launch::async, [&] {
        return thread.call<int>(":1.5", "a queued question", Clock::now() + 3600s, [&queuedRan] {
            queuedRan = true;
            return 1;
        });
    });
    for (const auto limit = Clock::now() + 60s; thread.waitingCallers() == 0;) {
        if (Clock::now() > limit) fail("the queued question's caller never waited");
        std::this_thread::yield();
    }

    if (thread.stop(100ms)) fail("the end did not notice the call in hand");
    if (queued.wait_for(60s) != std::future_status::ready) fail("the queued question's caller still waits");
    if (queued.get() != std::nullopt) fail("the queued question was answered");
    if (!lines->has("still busy at exit")) fail("the log does not say that the thread was left");
    auto later = std::async(std::launch::async, [&] {
        return thread.call<int>(":1.6", "a later question", Clock::now() + 3600s, [&laterRan] {
            laterRan = true;
            return 2;
        });
    });
    if (later.wait_for(60s) != std::future_status::ready) fail("a question after the end waits");
    if (later.get() != std::nullopt) fail("a question after the end was answered");

    release.set_value();
    if (!thread.stop(60s)) fail("the thread did not end once its call returned");
    if (queuedRan || laterRan) fail("a question was asked after the end");
    owned.reset();  // joins the ended thread
    std::exit(0);
}

TEST(AccessibilityThreadEndTest, TheEndReleasesItsCallersAndLeavesAThreadHeldInACall) {
    ZD_REQUIRE_SERVICE(test::hasAtspi(), "the AT-SPI bus");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileACallIsInHand(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zd
