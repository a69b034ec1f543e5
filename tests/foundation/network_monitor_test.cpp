/*
 * Tests NetworkMonitor, driving it with a FakePathMonitor and a test main loop. Paths sent by the
 * fake are applied on the main queue, so each test runs the loop before checking results. The
 * first path marks the monitor initialized and serves everything waiting on it: worker threads
 * blocked in waitForInitialization, closures given to executeWhenInitialized, and
 * initializationPublisher subscribers, which get one value and then finish. isConnected publishes
 * only when its value changes. A wait that times out initializes from the path monitor's current
 * path without moving isConnected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "foundation/network_monitor.h"
#include "support/fake_path_monitor.h"
#include "support/fake_logger.h"
#include "support/main_loop_fixture.h"

namespace zd {
namespace {

using Status = NetworkPath::Status;

// Each test gets a fresh path monitor, logger and monitor from SetUp.
class NetworkMonitorTest : public test::MainLoopTest {
protected:
    // The main-loop base class is set up first so the loop exists before the monitor is created.
    void SetUp() override {
        MainLoopTest::SetUp();
        monitor = NetworkMonitor::create(paths, logger);
        // Every value isConnected publishes is appended to `published`, and the subscription is
        // kept in `changes` for the whole test.
        changes = monitor->isConnected.onChange([this](const bool& v) { published.push_back(v); });
    }

    // Runs waitForInitialization on a worker; the main loop keeps turning so paths get applied.
    bool waitOnWorker(double timeout) {
        // waitForInitialization blocks, so it runs on another thread while this thread keeps the
        // main loop turning.
        auto result = std::async(std::launch::async, [&] { return monitor->waitForInitialization(timeout); });
        // The wait can only end once the loop applies a path or the time-out expires, so the loop
        // spins until the future is ready.
        loop->runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    }

    // Default member initializers run before SetUp, so `paths` and `logger` already exist when
    // create() receives them.
    std::shared_ptr<test::FakePathMonitor> paths = std::make_shared<test::FakePathMonitor>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<NetworkMonitor> monitor;
    std::vector<bool> published;
    Cancellable changes;
};

// create() starts the path monitor exactly once, on the worker pool. Before any path arrives the
// monitor is neither initialized nor connected.
TEST_F(NetworkMonitorTest, StartsThePathMonitorOnTheBackgroundQueue) {
    EXPECT_EQ(paths->starts, 1);
    EXPECT_EQ(paths->startedOn, TaskQueue::workerPool());
    EXPECT_FALSE(monitor->isInitialized());
    EXPECT_FALSE(monitor->isConnected.get());
}

// One satisfied path serves a queued closure, a publisher subscriber and a blocked worker, each
// exactly once.
TEST_F(NetworkMonitorTest, FirstSatisfiedPathServesEveryoneWaiting) {
    std::vector<bool> closureValues;
    monitor->executeWhenInitialized([&](bool c) {
        EXPECT_TRUE(TaskQueue::isMainThread());
        closureValues.push_back(c);
    });
    std::vector<std::string> publisherEvents;
    auto sub = monitor->initializationPublisher().sink([&](bool v) { publisherEvents.push_back(v ? "true" : "false"); },
                                                       [&] { publisherEvents.push_back("finished"); });
    auto wait = std::async(std::launch::async, [&] { return monitor->waitForInitialization(10); });
    // Wait until the worker is registered before the path arrives.
    while (wait.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready && !monitor->isInitialized()) {
        paths->send(Status::satisfied);
        loop->runUntilIdle();
    }
    // The blocked worker returns true once the satisfied path has been applied.
    EXPECT_TRUE(wait.get());
    loop->runUntilIdle();
    // However many sends the loop made, only one change, to true, is published.
    EXPECT_EQ(published, std::vector<bool>{true});
    EXPECT_EQ(closureValues, std::vector<bool>{true});
    EXPECT_EQ(publisherEvents, (std::vector<std::string>{"true", "finished"}));
}

// When the first path is unsatisfied, the monitor initializes but isConnected is already false, so
// nothing is published.
TEST_F(NetworkMonitorTest, FirstUnsatisfiedPathAnswersFalseWithoutAChange) {
    paths->send(Status::unsatisfied);
    loop->runUntilIdle();
    EXPECT_TRUE(monitor->isInitialized());
    // An unsatisfied first path leaves isConnected at false, so nothing is published.
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(waitOnWorker(10));
}

// Once initialized, each query answers from the current isConnected value.
TEST_F(NetworkMonitorTest, OnceInitialisedEverythingAnswersFromIsConnected) {
    paths->send(Status::satisfied);
    loop->runUntilIdle();
    // With the monitor already initialized, the wait returns the connected state immediately, even
    // with a zero time-out.
    EXPECT_TRUE(monitor->waitForInitialization(0));  // no waiting, whatever the time-out

    // A later unsatisfied path moves isConnected (published) and initialises nothing new.
    std::vector<bool> closureValues;
    paths->send(Status::unsatisfied);  // applied on the main queue, before the closure below runs
    monitor->executeWhenInitialized([&](bool c) { closureValues.push_back(c); });
    EXPECT_TRUE(closureValues.empty());
    loop->runUntilIdle();
    EXPECT_EQ(published, (std::vector<bool>{true, false}));
    // The closure read the state when it ran (false), not when it was handed over (true).
    EXPECT_EQ(closureValues, std::vector<bool>{false});

    // A subscriber that arrives after initialization gets the current value and then an immediate
    // finish.
    std::vector<std::string> events;
    monitor->initializationPublisher().sink([&](bool v) { events.push_back(v ? "true" : "false"); },
                                            [&] { events.push_back("finished"); });
    // The late subscriber receives "false", the current value after the unsatisfied path, and then
    // "finished".
    EXPECT_EQ(events, (std::vector<std::string>{"false", "finished"}));
    EXPECT_FALSE(monitor->isNetworkAvailable());
}

TEST_F(NetworkMonitorTest, EqualPathsPublishNothing) {
    paths->send(Status::satisfied);
    paths->send(Status::satisfied);
    loop->runUntilIdle();
    EXPECT_EQ(published, std::vector<bool>{true});
}

// A wait that times out still initializes the monitor and serves pending closures and subscribers,
// exactly once.
TEST_F(NetworkMonitorTest, TimedOutWaitServesPendingClosuresOnce) {
    std::vector<bool> closureValues;
    monitor->executeWhenInitialized([&](bool c) { closureValues.push_back(c); });
    std::vector<std::string> events;
    auto sub = monitor->initializationPublisher().sink([&](bool v) { events.push_back(v ? "true" : "false"); },
                                                       [&] { events.push_back("finished"); });

    // setCurrent only changes the path the fake reports when asked; no update is delivered to the
    // monitor.
    paths->setCurrent(Status::satisfied);  // the monitor knows a path but has not reported it
    // With a 0.05 s time-out and no path delivered, the wait times out and answers true from the
    // fake's current path.
    EXPECT_TRUE(waitOnWorker(0.05));
    // To the logger the monitor was handed.
    EXPECT_EQ(logger->levelOf("NetworkMonitor: Initialization timed out"), LogLevel::error);
    EXPECT_TRUE(monitor->isInitialized());
    EXPECT_FALSE(monitor->isConnected.get());  // only a real path moves it
    loop->runUntilIdle();
    EXPECT_EQ(closureValues, std::vector<bool>{true});
    EXPECT_EQ(events, (std::vector<std::string>{"true", "finished"}));

    // The first path arriving later updates isConnected but calls nobody again.
    paths->send(Status::unsatisfied);
    loop->runUntilIdle();
    // The closure and the publisher were served at the time-out, so a first path arriving
    // afterwards only updates isConnected.
    EXPECT_EQ(closureValues.size(), 1u);
    EXPECT_EQ(events.size(), 2u);
}

// Sixteen threads wait at the same moment the first path arrives, and every one of them must
// return true.
TEST_F(NetworkMonitorTest, WaitsRacingTheFirstPathAllSeeIt) {
    constexpr int kWaiters = 16;
    std::atomic<int> trueCount{0}, finished{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (monitor->waitForInitialization(10)) ++trueCount;
            ++finished;
        });
    paths->send(Status::satisfied);
    // The loop runs until all waiters have finished, because the satisfied path is only applied
    // while the main loop turns.
    loop->runUntil([&] { return finished == kWaiters; });
    for (auto& t : waiters) t.join();
    EXPECT_EQ(trueCount.load(), kWaiters);
}

// Neither a cancelled subscription nor a released monitor calls anything back.
TEST_F(NetworkMonitorTest, CancelledSubscriptionAndReleasedMonitorCallNobody) {
    bool called = false;
    auto sub = monitor->initializationPublisher().sink([&](bool) { called = true; });
    // A subscription cancelled before the path arrives receives nothing.
    sub.cancel();
    paths->send(Status::satisfied);
    loop->runUntilIdle();
    EXPECT_FALSE(called);

    auto other = std::make_shared<test::FakePathMonitor>();
    auto shortLived = NetworkMonitor::create(other, logger);
    bool closureRan = false;
    shortLived->executeWhenInitialized([&](bool) { closureRan = true; });
    // Dropping the only reference destroys the monitor, which cancels its path monitor.
    shortLived.reset();
    // After destruction, a path sent to the old path monitor reaches no pending closure.
    EXPECT_TRUE(other->cancelled);
    other->send(Status::satisfied);
    loop->runUntilIdle();
    EXPECT_FALSE(closureRan);
}

}  // namespace
}  // namespace zd
