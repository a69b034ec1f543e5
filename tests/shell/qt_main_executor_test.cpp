/*
 * Checks that a QtMainExecutor installed as TaskQueue's main executor runs work posted from a
 * non-main thread on the Qt thread, in posting order, and that postAfter work waits about its
 * delay. The fixture saves the executor in place, installs a fresh one for each test and puts the
 * saved one back in TearDown, so later tests see the executor they had.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/task_queue.h"
#include "shell/qt_main_executor.h"
#include "support/qt_app.h"

using namespace std::chrono_literals;

namespace zd {
namespace {

class QtMainExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        previous = TaskQueue::mainExecutor();
        executor = std::make_shared<QtMainExecutor>();
        TaskQueue::setMainExecutor(executor);
    }
    void TearDown() override { TaskQueue::setMainExecutor(previous); }
    std::shared_ptr<MainExecutor> previous;
    std::shared_ptr<QtMainExecutor> executor;
};

TEST_F(QtMainExecutorTest, RunsPostsFromAnyThreadInOrderOnTheQtThread) {
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::thread worker([&] {
        EXPECT_FALSE(TaskQueue::isMainThread());
        for (int i = 0; i < 50; ++i) {
            TaskQueue::mainLoop()->post([&, i] {
                if (!TaskQueue::isMainThread()) allOnMain = false;
                order.push_back(i);
            });
        }
    });
    // Joining first means all 50 posts are queued before the Qt loop is turned, so the order check
    // tests only the executor's own ordering.
    worker.join();
    test::waitUntil([&] { return order.size() == 50; }, 5s, test::turnQtLoop);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnMain.load());
}

TEST_F(QtMainExecutorTest, DelayedWorkWaitsItsTime) {
    bool fired = false;
    QElapsedTimer clock;
    clock.start();
    TaskQueue::mainLoop()->postAfter(50ms, [&] { fired = true; });
    test::waitUntil([&] { return fired; }, 5s, test::turnQtLoop);
    EXPECT_TRUE(fired);
    // The lower bound allows a few milliseconds of timer slack below 50; the upper one fails a
    // wait that only ended near the 5 s timeout.
    EXPECT_GE(clock.elapsed(), 45);
    EXPECT_LT(clock.elapsed(), 4000);
}

}  // namespace
}  // namespace zd
