#pragma once

#include <functional>
#include <memory>

#include "runtime/task_queue.h"

namespace zd {

struct NetworkPath {
    enum class Status { satisfied, unsatisfied };
    Status status = Status::unsatisfied;
    bool operator==(const NetworkPath&) const = default;
};

// Watches whether the machine has a usable network path. After start() it reports the current
// path once, then every change, on the queue it was started on.
class PathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    virtual ~PathMonitor() = default;
    // Set before start().
    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    virtual void start(TaskQueuePtr queue) = 0;
    // No update is posted after cancel() returns.
    virtual void cancel() = 0;
    // The path as it is now (read on the calling thread).
    virtual NetworkPath currentPath() = 0;

    // rtnetlink: satisfied when a non-loopback interface is up with an address and a default route.
    static std::shared_ptr<PathMonitor> create();
};

}  // namespace zd
