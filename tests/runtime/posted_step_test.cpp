#include "runtime/posted_step.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/row_name.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

struct StepCase {
    const char* name;
    bool threadRunsAtOnce;  // else the thread takes it only after the wait
    bool kept;
    bool answer;  // what the wait says
    int runs;     // how often the step ran in the end
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class PostedStepTest : public ::testing::TestWithParam<StepCase> {};

// A step the thread takes in time is waited for; a late one is dropped, unless it is kept.
TEST_P(PostedStepTest, RunsInTimeOrIsDroppedUnlessKept) {
    const auto& c = GetParam();
    std::vector<Task> late;
    int runs = 0;
    const auto post = [&](Task task) {
        if (c.threadRunsAtOnce) task();
        else late.push_back(std::move(task));
    };
    EXPECT_EQ(runPostedStep(post, [&] { ++runs; }, 0ms, c.kept), c.answer);
    for (auto& task : late) task();
    EXPECT_EQ(runs, c.runs);
}

INSTANTIATE_TEST_SUITE_P(Steps, PostedStepTest,
                         ::testing::Values(StepCase{"taken in time", true, false, true, 1},
                                           StepCase{"taken late", false, false, false, 0},
                                           StepCase{"taken late but kept", false, true, false, 1}),
                         [](const auto& info) { return test::rowName(info.param.name); });

}  // namespace
}  // namespace zd
