#pragma once

#include <mutex>

#include "platform/path_monitor.h"

// Header-only: test targets below the platform layer link this support library too.
namespace zd::test {

// A path source driven by the test: send() hands a path to the update handler on the calling
// thread (standing in for the monitor's own queue).
class FakePathMonitor : public PathMonitor {
public:
    void setUpdateHandler(UpdateHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void start(TaskQueuePtr queue) override {
        std::lock_guard lock(mutex_);
        startedOn = std::move(queue);
        ++starts;
        cancelled = false;
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled = true;
    }
    NetworkPath currentPath() override {
        std::lock_guard lock(mutex_);
        return current;
    }

    void send(NetworkPath::Status status) {
        UpdateHandler handler;
        {
            std::lock_guard lock(mutex_);
            current = NetworkPath{status};
            if (cancelled) return;
            handler = handler_;
        }
        if (handler) handler(NetworkPath{status});
    }
    void setCurrent(NetworkPath::Status status) {
        std::lock_guard lock(mutex_);
        current = NetworkPath{status};
    }

    TaskQueuePtr startedOn;
    int starts = 0;
    bool cancelled = false;

private:
    std::mutex mutex_;
    UpdateHandler handler_;
    NetworkPath current;
};

}  // namespace zd::test
