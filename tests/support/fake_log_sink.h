#pragma once

#include <mutex>
#include <vector>

#include "platform/log_sink.h"

// Header-only: test targets below the foundation layer link this support library too.
namespace zd::test {

// A log sink that keeps every entry written to it. Any thread.
class FakeLogSink : public LogSink {
public:
    void write(const LogEntry& entry) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<LogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

}  // namespace zd::test
