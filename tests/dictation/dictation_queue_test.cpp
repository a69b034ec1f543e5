// The recorded dictations' turns: one processed at a time, in the order they were spoken.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "dictation/dictation_queue.h"
#include "support/row_name.h"

namespace zd {
namespace {

// A row's steps, parted by spaces: "+N" the recording of dictation N arrives, "-N" dictation N
// leaves the processing. `taken` is the order the dictations were taken up in.
struct Row {
    const char* name;
    const char* steps;
    const char* taken;
    std::optional<DictationQueue::Id> processing;
    std::size_t waiting;
    bool full;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DictationQueueTest : public testing::TestWithParam<Row> {};

TEST_P(DictationQueueTest, OneAtATimeInTheOrderSpoken) {
    const Row& row = GetParam();
    DictationQueue queue;
    std::string taken;
    std::istringstream in{std::string(row.steps)};
    for (std::string step; in >> step;) {
        const auto id = static_cast<DictationQueue::Id>(std::stoul(step.substr(1)));
        if (step[0] == '+') {
            queue.add(id, [&, id] {
                // Taken up as the one processed.
                EXPECT_EQ(queue.processing(), id);
                taken += (taken.empty() ? "" : " ") + std::to_string(id);
            });
        } else {
            queue.done(id);
        }
    }
    EXPECT_EQ(taken, row.taken) << row.steps;
    EXPECT_EQ(queue.processing(), row.processing);
    EXPECT_EQ(queue.waiting(), row.waiting);
    EXPECT_EQ(queue.full(), row.full);
}

const Row kRows[] = {
    {"the first is processed at once", "+1", "1", 1, 0, false},
    {"the second waits its turn", "+1 +2", "1", 1, 1, true},
    {"the second is taken up when the first is done", "+1 +2 -1", "1 2", 2, 0, false},
    {"all done, the queue is empty", "+1 +2 -1 -2", "1 2", std::nullopt, 0, false},
    {"one arriving after the last is done is processed at once", "+1 -1 +2", "1 2", 2, 0, false},
    // The processed one leaves only itself: a done for another changes nothing.
    {"a done for one not processed changes nothing", "+1 +2 -2", "1", 1, 1, true},
    {"a second done changes nothing", "+1 +2 -1 -1", "1 2", 2, 0, false},
    // A recording is never dropped, though the controller starts none while two are in hand.
    {"a third waits behind the second", "+1 +2 +3 -1 -2", "1 2 3", 3, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, DictationQueueTest, testing::ValuesIn(kRows),
                         [](const auto& info) { return test::rowName(info.param.name); });

}  // namespace
}  // namespace zd
