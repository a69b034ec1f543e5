#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/path_monitor.h"
#include "platform/unique_fd.h"

namespace zd {

// Reads links, addresses and routes over rtnetlink and listens to their change groups on a thread
// of its own. The path is satisfied when some interface that is not loopback is up and running,
// has an address wider than link scope, and carries a default route (IPv4 or IPv6).
class RtnetlinkPathMonitor : public PathMonitor {
public:
    RtnetlinkPathMonitor() = default;
    ~RtnetlinkPathMonitor() override;

    void setUpdateHandler(UpdateHandler handler) override;
    void start(TaskQueuePtr queue) override;
    void cancel() override;
    NetworkPath currentPath() override;

    // One full reading of the kernel's tables; none when netlink cannot be used.
    static std::optional<NetworkPath> readPath();

private:
    void run(int eventSocket, int stopFd);
    void deliver(const NetworkPath& path);

    std::mutex mutex_;
    UpdateHandler handler_;
    TaskQueuePtr queue_;
    std::optional<NetworkPath> lastDelivered_;
    std::thread thread_;
    UniqueFd stopFd_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace zd
