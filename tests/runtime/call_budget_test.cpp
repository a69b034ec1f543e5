#include "runtime/call_budget.h"

#include <gtest/gtest.h>

#include <thread>

namespace zd {
namespace {

using namespace std::chrono_literals;

// A budget bounds the calls of its own thread only; an inner one ends no later than the outer,
// and a program named unresponsive stays so for the whole outer budget, not past it.
TEST(CallBudget, NestsOnItsThreadAndRemembersUnresponsivePrograms) {
    EXPECT_EQ(CallBudget::deadline(), std::nullopt);
    EXPECT_FALSE(CallBudget::spent());
    CallBudget::markUnresponsive("outside");  // nothing to remember it in
    EXPECT_FALSE(CallBudget::isUnresponsive("outside"));
    {
        CallBudget outer(300ms);
        const auto outerDeadline = *CallBudget::deadline();
        EXPECT_LE(CallBudget::deadlineWithin(10s), outerDeadline);
        EXPECT_LT(CallBudget::deadlineWithin(1ms), outerDeadline);
        {
            CallBudget inner(10s);
            EXPECT_EQ(*CallBudget::deadline(), outerDeadline);
            CallBudget::markUnresponsive(":1.42");
        }
        EXPECT_TRUE(CallBudget::isUnresponsive(":1.42"));
        std::thread([] {
            EXPECT_EQ(CallBudget::deadline(), std::nullopt);
            EXPECT_FALSE(CallBudget::isUnresponsive(":1.42"));
        }).join();
        {
            CallBudget spent(0ms);
            EXPECT_TRUE(CallBudget::spent());
        }
    }
    EXPECT_EQ(CallBudget::deadline(), std::nullopt);
    EXPECT_FALSE(CallBudget::isUnresponsive(":1.42"));
}

}  // namespace
}  // namespace zd
