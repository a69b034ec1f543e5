/*
 * Exercises the runtime's concurrency and value types. It covers the main-loop queue driven by a
 * fake clock, serial, concurrent and dedicated queues, the worker pool, TaskGroup and Semaphore,
 * ObservableValue, Subject, EventBus, Error values, NetworkError and UUID text. MainLoopTest tests
 * drive the main queue through the fixture's loop, so delays there follow the fake clock. The
 * tests that are not fixtures use real threads and real time. The last test ends the background
 * threads inside a death-test child process, because the pool and the timers belong to the whole
 * process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/task_group.h"
#include "runtime/task_queue.h"
#include "runtime/error.h"
#include "runtime/event_bus.h"
#include "runtime/observable_value.h"
#include "runtime/timer.h"
#include "runtime/uuid.h"
#include "support/main_loop_fixture.h"

using namespace std::chrono_literals;

namespace zd {
namespace {

using test::MainLoopTest;

TEST_F(MainLoopTest, MainAndSerialQueuesRunInSubmissionOrder) {
    std::vector<int> mainOrder;
    // Each task captures its own i by value. After runUntilIdle, all 100 must have run in the
    // order they were posted.
    for (int i = 0; i < 100; ++i) TaskQueue::mainLoop()->post([&, i] { mainOrder.push_back(i); });
    loop->runUntilIdle();
    ASSERT_EQ(mainOrder.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(mainOrder[i], i);

    auto serial = TaskQueue::serial("com.zantiqdictation.test");
    std::vector<int> order;
    // concurrent counts tasks inside the body at the same moment and maxConcurrent keeps the
    // highest count seen. A value of 1 shows the serial queue never overlapped two tasks, which is
    // also why order is pushed without a lock.
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    for (int i = 0; i < 500; ++i) {
        serial->post([&, i] {
            int now = ++concurrent;
            maxConcurrent = std::max(maxConcurrent.load(), now);
            order.push_back(i);
            --concurrent;
        });
    }
    // An empty task used as a fence: it runs after all 500 earlier posts, so the checks that
    // follow see them finished.
    serial->runAndWait([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxConcurrent.load(), 1);
    EXPECT_EQ(serial->runAndWait([] { return 42; }), 42);
}

TEST_F(MainLoopTest, SyncFromTheQueueItselfRunsInPlace) {
    auto serial = TaskQueue::serial("com.zantiqdictation.reentrant");
    // The inner runAndWait is made from the queue's own thread and runs in place instead of
    // waiting behind the outer task, giving 7 + 1 = 8.
    int value = serial->runAndWait([&] { return serial->runAndWait([] { return 7; }) + 1; });
    EXPECT_EQ(value, 8);
    EXPECT_FALSE(serial->isCurrent());
    EXPECT_TRUE(serial->runAndWait([&] { return serial->isCurrent(); }));
    EXPECT_TRUE(TaskQueue::isMainThread());
}

TEST_F(MainLoopTest, BarrierRunsAloneOnAConcurrentQueue) {
    auto queue = TaskQueue::concurrent("com.zantiqdictation.concurrent");
    std::atomic<int> readers{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> writes{0};
    TaskGroup group;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 5; ++i) {
            // enter comes before post, so the group's count is already raised before the task can
            // leave.
            group.enter();
            queue->post([&] {
                ++readers;
                // The sleep keeps each reader inside its body longer, which widens the window in
                // which an exclusive task could overlap it.
                std::this_thread::sleep_for(200us);
                --readers;
                group.leave();
            });
        }
        group.enter();
        // Each round's exclusive task records an overlap if any reader is still running when it
        // starts. 20 rounds give 20 writes.
        queue->postExclusive([&] {
            if (readers.load() != 0) overlap = true;
            ++writes;
            group.leave();
        });
    }
    ASSERT_EQ(group.wait(10s), WaitResult::success);
    // Being exclusive, this waits for any readers to finish and then checks that none are left.
    queue->runExclusiveAndWait([&] { EXPECT_EQ(readers.load(), 0); });
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(writes.load(), 20);
}

TEST_F(MainLoopTest, GroupNotifiesAfterEveryLeaveAndTimesOut) {
    TaskGroup group;
    bool notified = false;
    // Two enters raise the count to 2. notify fires on the main loop only once both have left.
    group.enter();
    group.enter();
    group.notify(TaskQueue::mainLoop(), [&] { notified = true; });
    EXPECT_EQ(group.wait(10ms), WaitResult::timedOut);
    group.leave();
    // After one leave the count is 1, so running the loop must not deliver the notification.
    loop->runUntilIdle();
    EXPECT_FALSE(notified);
    // The second leave comes from a pool thread. The notification is posted to the main loop, and
    // runUntil drives the loop until the flag is set.
    TaskQueue::workerPool()->post([&] { group.leave(); });
    EXPECT_TRUE(loop->runUntil([&] { return notified; }));
    EXPECT_EQ(group.wait(0ms), WaitResult::success);

    // A semaphore starting at 0 makes the first wait time out. One signal lets exactly the next
    // wait succeed.
    Semaphore semaphore(0);
    EXPECT_EQ(semaphore.wait(5ms), WaitResult::timedOut);
    semaphore.signal();
    EXPECT_EQ(semaphore.wait(5ms), WaitResult::success);
}

TEST_F(MainLoopTest, AsyncAfterOnMainFollowsTheFakeClock) {
    std::vector<std::string> fired;
    TaskQueue::mainLoop()->postAfter(2s, [&] { fired.push_back("2s"); });
    // A delay posted from inside a task counts from when that task runs: 500ms + 1s fires at 1.5s,
    // before the 2s task.
    TaskQueue::mainLoop()->postAfter(500ms, [&] {
        fired.push_back("500ms");
        TaskQueue::mainLoop()->postAfter(1s, [&] { fired.push_back("1.5s"); });
    });
    TaskQueue::mainLoop()->post([&] { fired.push_back("now"); });
    // runUntilIdle runs only what is due now, so only "now" fires while the clock stands still.
    loop->runUntilIdle();
    EXPECT_EQ(fired, std::vector<std::string>{"now"});
    loop->runFor(499ms);
    EXPECT_EQ(fired.size(), 1u);
    loop->runFor(1ms);
    EXPECT_EQ(fired.back(), "500ms");
    // The clock reaches 2000ms in total. The 1.5s and 2s tasks fire in deadline order, not in
    // posting order.
    loop->runFor(1500ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"now", "500ms", "1.5s", "2s"}));

    int ticks = 0;
    {
        // Repeats every 100ms, so in 350ms it ticks at 100, 200 and 300. Leaving the scope
        // destroys the timer, and the extra second shows no tick follows.
        auto timer = Timer::scheduledRepeating(TaskQueue::mainLoop(), 100ms, [&] { ++ticks; });
        loop->runFor(350ms);
        EXPECT_EQ(ticks, 3);
    }
    loop->runFor(1s);
    EXPECT_EQ(ticks, 3);
}

TEST(TaskQueues, DedicatedQueueRunsEverythingInOrderOnOneThreadAndOutlivesItsLastReference) {
    auto queue = TaskQueue::dedicated("com.zantiqdictation.test.dedicated");
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 200; ++i) {
        queue->post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    }
    // The check runs after the 200 earlier posts and on the queue's thread, so isCurrent is true
    // there and the order check afterwards sees all of them.
    EXPECT_TRUE(queue->runAndWait([&] { return queue->isCurrent(); }));
    EXPECT_EQ(queue->runAndWait([] { return 7; }), 7);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    // All tasks ran on one thread, and that thread is not the test's own.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

    // The last reference goes from a task of the queue itself: the thread ends on its own.
    Semaphore released;
    // The lambda is mutable so that reset can clear its captured copy, the queue's last reference,
    // while running on that queue.
    queue->post([queue = std::move(queue), &released]() mutable {
        queue.reset();
        released.signal();
    });
    EXPECT_EQ(released.wait(5s), WaitResult::success);
}

TEST(TaskQueues, PostAfterOnAWorkerQueueWaitsInRealTime) {
    auto queue = TaskQueue::serial("com.zantiqdictation.after");
    Semaphore done;
    auto start = std::chrono::steady_clock::now();
    queue->postAfter(30ms, [&] { done.signal(); });
    ASSERT_EQ(done.wait(5s), WaitResult::success);
    // Worker queues use real time, so at least 30ms must have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(TaskQueues, WorkerPoolKeepsMakingProgressWhenItsThreadsBlock) {
    // Far more blocked tasks than cores: the one that releases them must still get a thread.
    const int blockers = static_cast<int>(std::thread::hardware_concurrency()) * 4 + 8;
    // The tasks may still be returning from leave() and signal() when the wait ends and the test
    // returns: what they touch is theirs too, not the test's stack.
    struct Shared {
        Semaphore release;
        TaskGroup group;
    };
    auto shared = std::make_shared<Shared>();
    for (int i = 0; i < blockers; ++i) {
        shared->group.enter();
        TaskQueue::workerPool()->post([shared] {
            shared->release.wait();
            shared->group.leave();
        });
    }
    // Posted after all blockers, this task signals once per blocked task. The group finishes only
    // if the pool found it a thread although every earlier task is waiting.
    TaskQueue::workerPool()->post([shared, blockers] {
        for (int i = 0; i < blockers; ++i) shared->release.signal();
    });
    EXPECT_EQ(shared->group.wait(20s), WaitResult::success);
}

TEST(ObservableValueTest, AnnouncesBeforeStoringAndRepeatsEqualValues) {
    ObservableValue<int> value(1);
    std::vector<std::pair<int, int>> seen;  // (announced, stored at announcement time)
    // sink announces the current value at once, giving {1, 1}. Each later announcement is made
    // before the store, so get() inside the callback still shows the old value.
    auto sub = value.sink([&](const int& v) { seen.emplace_back(v, value.get()); });
    value = 2;
    // Setting an equal value still announces it, which gives the {2, 2} entry.
    value = 2;
    value.set(3);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}, {3, 2}}));
    sub.cancel();
    value = 4;
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(value.get(), 4);
}

TEST(SubjectValue, SubscriberMayCancelAnotherDuringDelivery) {
    Subject<std::string> subject;
    std::vector<std::string> got;
    // Declared before first so that first's callback can cancel it by reference once it has been
    // assigned below.
    Cancellable second;
    auto first = subject.sink([&](const std::string& s) {
        got.push_back("first:" + s);
        // Cancelling second during delivery keeps it from receiving the same "a", and the
        // subscriber count drops to 1.
        second.cancel();
    });
    second = subject.sink([&](const std::string& s) { got.push_back("second:" + s); });
    subject.send("a");
    EXPECT_EQ(got, std::vector<std::string>{"first:a"});
    EXPECT_EQ(subject.subscriberCount(), 1u);
}

namespace {
struct Reading {
    std::string key;
    int value = 0;
};
// Events are constexpr values named by strings. Event<> carries no payload, so its observers take
// no argument.
constexpr Event<Reading> readingTaken{"readingTaken"};
constexpr Event<> somethingElse{"somethingElse"};
}  // namespace

TEST_F(MainLoopTest, EventObserversAndRemovalDuringAPost) {
    EventBus bus;
    std::vector<std::string> calls;
    EventBus::Token second;
    // A null queue delivers inside post itself. first removes second while delivering, so second
    // is never called.
    auto first = bus.observe(readingTaken, nullptr, [&](const Reading& r) {
        calls.push_back("first:" + r.key);
        bus.remove(second);
    });
    second = bus.observe(readingTaken, nullptr, [&](const Reading&) { calls.push_back("second"); });
    // Given the main queue, this observer is called only when the loop runs, after post has
    // returned.
    auto queued = bus.observe(readingTaken, TaskQueue::mainLoop(), [&](const Reading& r) {
        calls.push_back("queued:" + std::to_string(r.value));
    });
    auto other = bus.observe(somethingElse, nullptr, [&] { calls.push_back("other"); });

    bus.post(readingTaken, Reading{"value", 5});
    EXPECT_EQ(calls, std::vector<std::string>{"first:value"});
    loop->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"first:value", "queued:5"}));

    bus.remove(first);
    bus.post(readingTaken, Reading{"value", 6});
    // The delivery of 6 is still queued. Removing the observer first means it never runs, so calls
    // stays at 2.
    bus.remove(queued);  // removed before the queued delivery runs
    loop->runUntilIdle();
    EXPECT_EQ(calls.size(), 2u);

    // The payload-free event is delivered synchronously to its own observer.
    bus.post(somethingElse);
    EXPECT_EQ(calls.back(), "other");
    bus.remove(other);
    bus.remove(nullptr);  // a token never handed out
}

// A plain struct with userMessage, plainDescription and equality can be stored in an Error, as the
// assignments below show.
struct SampleError {
    enum class Kind { missing, invalid } kind;
    std::string detail;
    std::string userMessage() const { return kind == Kind::missing ? "Missing" : "Invalid: " + detail; }
    std::string plainDescription() const { return kind == Kind::missing ? "missing" : "invalid(" + detail + ")"; }
    bool operator==(const SampleError&) const = default;
};

TEST(ErrorValue, DescribesComparesAndInspects) {
    Error a = SampleError{SampleError::Kind::invalid, "x"};
    Error b = SampleError{SampleError::Kind::invalid, "x"};
    Error c = SampleError{SampleError::Kind::missing, ""};
    Error d = NetworkError{NetworkError::operationTimedOut, "The request timed out."};
    // Errors compare by stored type and value: a equals b, while differing content (c) or a
    // different type (d) is unequal.
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    EXPECT_EQ(a.userMessage(), "Invalid: x");
    EXPECT_EQ(c.plainDescription(), "missing");
    // as<T> returns the stored value when the types match and nullptr otherwise.
    ASSERT_NE(d.as<NetworkError>(), nullptr);
    EXPECT_EQ(d.as<NetworkError>()->code, NetworkError::operationTimedOut);
    EXPECT_EQ(a.as<NetworkError>(), nullptr);
    EXPECT_TRUE(a.is<SampleError>());
}

// A network failure sorts itself by libcurl's code, and its log text says libcurl's words.
TEST(NetworkFailure, ClassifiesItselfAndSaysLibcurlsWords) {
    using Kind = NetworkError::Kind;
    // Each row pairs a code with the kind it must sort into and its exact plainDescription. Most
    // descriptions give libcurl's number and words, notConnected and answerTooLarge read
    // "transport error" instead, and an unnamed code such as 99 gets only its number.
    const struct {
        NetworkError::Code code;
        Kind kind;
        const char* description;
    } cases[] = {
        {NetworkError::notConnected, Kind::notConnected, "transport error (Network is unreachable): m"},
        {NetworkError::recvError, Kind::connectionLost, "libcurl error 56 (Failure when receiving data from the peer): m"},
        {NetworkError::gotNothing, Kind::connectionLost, "libcurl error 52 (Server returned nothing (no headers, no data)): m"},
        {NetworkError::partialFile, Kind::connectionLost, "libcurl error 18 (Transferred a partial file): m"},
        {NetworkError::operationTimedOut, Kind::timedOut, "libcurl error 28 (Timeout was reached): m"},
        {NetworkError::couldntConnect, Kind::cannotConnect, "libcurl error 7 (Couldn't connect to server): m"},
        {NetworkError::couldntResolveHost, Kind::cannotFindHost, "libcurl error 6 (Couldn't resolve host name): m"},
        {NetworkError::couldntResolveProxy, Kind::cannotFindHost, "libcurl error 5 (Couldn't resolve proxy name): m"},
        {NetworkError::abortedByCallback, Kind::cancelled,
         "libcurl error 42 (Operation was aborted by an application callback): m"},
        {NetworkError::weirdServerReply, Kind::other, "libcurl error 8 (Weird server reply): m"},
        {NetworkError::answerTooLarge, Kind::other, "transport error (Answer larger than allowed): m"},
        {static_cast<NetworkError::Code>(99), Kind::other, "libcurl error 99: m"},  // a code not named here
    };
    for (const auto& c : cases) {
        const NetworkError error{c.code, "m"};
        EXPECT_EQ(error.kind(), c.kind) << c.description;
        EXPECT_EQ(error.plainDescription(), c.description);
        // userMessage is the message alone, with none of the code text.
        EXPECT_EQ(error.userMessage(), "m");
    }
}

TEST(UUIDText, IsUpperCaseVersionFourAndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto u = UUID::uuidString();
        ASSERT_TRUE(UUID::isValid(u)) << u;
        // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, the version
        // digit.
        EXPECT_EQ(u[14], '4');
        for (char ch : u) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << u;
        seen.insert(u);
    }
    // 1000 distinct strings in the set means no two generated UUIDs were equal.
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_FALSE(UUID::isValid("not-a-uuid"));
}


// In a process of its own (the pool and the timers are the process's): the end of a run. Delayed
// work not yet due is dropped with what it holds, and so is work delayed afterwards; a pool thread
// held in its work is counted as left at the limit; the work queued on the pool is done before its
// threads end; work posted afterwards still runs. Exits 0 when all of that holds, else says what
// did not.
void endTheBackgroundThreads() {
    // Prints the reason and leaves at once with code 1 through _Exit, which skips exit handlers.
    // The death test expects 0, so any failure shows up with its reason on stderr.
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(1);
    };
    auto pool = TaskQueue::workerPool();
    // The delayed task holds the only other reference. Once kept is reset, the weak pointer
    // expires exactly when that task is destroyed.
    auto kept = std::make_shared<int>(0);
    const std::weak_ptr<int> delayed = kept;
    pool->postAfter(1h, [kept] {});
    kept.reset();
    std::promise<void> entered, release;
    auto held = release.get_future().share();
    // Holds one pool thread until release is set. Waiting on entered ensures the thread is busy
    // before the first end is asked for.
    pool->post([&entered, held] {
        entered.set_value();
        held.wait();
    });
    entered.get_future().wait();
    std::atomic<int> done{0};
    // 50 tasks queued behind the held one, which must all run before the pool's threads end.
    for (int i = 0; i < 50; ++i) pool->post([&done] { ++done; });

    // With one thread held, a 100ms limit must report at least one thread left.
    if (TaskQueue::endBackgroundThreads(100ms) < 1) fail("the held thread was not counted as left");
    if (!delayed.expired()) fail("delayed work not due kept what it holds");
    auto late = std::make_shared<int>(0);
    const std::weak_ptr<int> delayedLater = late;
    // Delayed work posted after the end must be dropped at once, releasing what it captured.
    pool->postAfter(1ms, [late] {});
    late.reset();
    if (!delayedLater.expired()) fail("work delayed after the end was kept");
    // Freeing the held thread lets the second end report 0 threads left within its 60s limit.
    release.set_value();
    if (TaskQueue::endBackgroundThreads(60s) != 0) fail("the pool's threads did not end");
    if (done != 50) fail("queued work was not done before the threads ended");

    std::promise<void> ran;
    // The pool must still accept and run work after its threads were ended.
    pool->post([&ran] { ran.set_value(); });
    if (ran.get_future().wait_for(60s) != std::future_status::ready) fail("work posted after the end did not run");
    std::exit(0);
}

TEST(BackgroundThreads, EndOfARun) {
    // The threadsafe style runs the death test in a freshly started copy of the test program, so
    // the child does not inherit a fork of the parent's running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endTheBackgroundThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zd
