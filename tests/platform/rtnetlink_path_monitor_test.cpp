#include <gtest/gtest.h>

#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/linux/net/rtnetlink_path_monitor.h"
#include "support/services.h"

namespace zd {
namespace {

using Status = NetworkPath::Status;
using namespace std::chrono_literals;

struct Updates {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Status> seen;

    void add(const NetworkPath& p) {
        std::lock_guard lock(mutex);
        seen.push_back(p.status);
        cv.notify_all();
    }
    bool waitFor(Status status, std::size_t atLeast) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return seen.size() >= atLeast && seen.back() == status; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Drives a real kernel: a private network namespace (entered by one test thread only, so the rest
// of the process keeps its own network) with a veth pair whose addresses and routes the test sets.
TEST(RtnetlinkPathMonitorTest, FollowsInterfacesAddressesAndDefaultRoutes) {
    std::string failure;
    std::thread inNamespace([&] {
        if (::unshare(CLONE_NEWNET) != 0 || !sh("ip link set lo up")) {
            failure = "cannot make a private network namespace (needs root and iproute2)";
            return;
        }
        Updates updates;
        RtnetlinkPathMonitor monitor;
        monitor.setUpdateHandler([&](const NetworkPath& p) { updates.add(p); });
        monitor.start(TaskQueue::serial("test.netlink"));

        // Loopback alone is no path.
        EXPECT_TRUE(updates.waitFor(Status::unsatisfied, 1));
        EXPECT_EQ(monitor.currentPath().status, Status::unsatisfied);

        // Up with an address but no default route: still nothing.
        ASSERT_TRUE(sh("ip link add zdv0 type veth peer name zdv1"));
        ASSERT_TRUE(sh("ip addr add 198.51.100.2/24 dev zdv0 && ip link set zdv0 up && ip link set zdv1 up"));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(monitor.currentPath().status, Status::unsatisfied);

        ASSERT_TRUE(sh("ip route add default via 198.51.100.1 dev zdv0"));
        EXPECT_TRUE(updates.waitFor(Status::satisfied, 2));
        EXPECT_EQ(RtnetlinkPathMonitor::readPath()->status, Status::satisfied);

        ASSERT_TRUE(sh("ip link set zdv0 down"));
        EXPECT_TRUE(updates.waitFor(Status::unsatisfied, 3));

        // After cancel nothing more is reported.
        monitor.cancel();
        std::size_t before = updates.count();
        sh("ip link set zdv0 up && ip route add default via 198.51.100.1 dev zdv0");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(updates.count(), before);
    });
    inNamespace.join();
    if (!failure.empty()) {
        if (test::inCi()) FAIL() << failure;
        GTEST_SKIP() << failure;
    }
}

TEST(RtnetlinkPathMonitorTest, ReadsThisMachine) {
    // Whatever the machine's network is, a reading succeeds and matches a second one.
    auto first = RtnetlinkPathMonitor::readPath();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(RtnetlinkPathMonitor::readPath(), first);
}

}  // namespace
}  // namespace zd
