#include <gtest/gtest.h>

#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/linux/net/rtnetlink_path_monitor.h"
#include "support/recorder.h"
#include "support/services.h"

namespace zd {
namespace {

using Status = NetworkPath::Status;
using namespace std::chrono_literals;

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
        test::Recorder<Status> updates;
        const auto queue = TaskQueue::serial("test.netlink");
        RtnetlinkPathMonitor monitor;
        monitor.setUpdateHandler([&](const NetworkPath& p) { updates.add(p.status); });
        monitor.start(queue);
        auto last = [](Status status) { return [status](const std::vector<Status>& seen) { return seen.back() == status; }; };

        // Loopback alone is no path.
        EXPECT_TRUE(updates.waitForCount(1, 5s));
        EXPECT_EQ(monitor.currentPath().status, Status::unsatisfied);

        // Up with an address but no default route: still nothing. The route that follows is the
        // first thing that makes a path.
        ASSERT_TRUE(sh("ip link add zdv0 type veth peer name zdv1"));
        ASSERT_TRUE(sh("ip addr add 198.51.100.2/24 dev zdv0 && ip link set zdv0 up && ip link set zdv1 up"));
        ASSERT_TRUE(sh("ip route add default via 198.51.100.1 dev zdv0"));
        EXPECT_TRUE(updates.waitForValue(Status::satisfied, 5s));
        const auto untilTheRoute = updates.values();
        EXPECT_EQ(std::ranges::find(untilTheRoute, Status::satisfied), untilTheRoute.end() - 1) << updates.describe();
        EXPECT_EQ(RtnetlinkPathMonitor::readPath()->status, Status::satisfied);

        ASSERT_TRUE(sh("ip link set zdv0 down"));
        EXPECT_TRUE(updates.waitFor(last(Status::unsatisfied), 5s));

        // After cancel nothing more is reported: a monitor started after it, reporting on the same
        // queue, hears the change that follows, and the cancelled one has said nothing by then.
        monitor.cancel();
        const std::size_t before = updates.size();
        test::Recorder<Status> later;
        RtnetlinkPathMonitor next;
        next.setUpdateHandler([&](const NetworkPath& p) { later.add(p.status); });
        next.start(queue);
        EXPECT_TRUE(later.waitForCount(1, 5s));
        sh("ip link set zdv0 up && ip route add default via 198.51.100.1 dev zdv0");
        EXPECT_TRUE(later.waitForValue(Status::satisfied, 5s));
        next.cancel();
        EXPECT_EQ(updates.size(), before) << updates.describe();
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
