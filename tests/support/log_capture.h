#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "platform/log_sink.h"
#include "support/fake_log_sink.h"

// Header-only: test targets below the foundation layer link this support library too.
namespace zd::test {

// Collects every entry written to a logger (Logger::shared() by default) while it lives, with
// logging switched on; restores the logger's own sink and switch when destroyed.
class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<Logger> logger = Logger::shared())
        : logger_(std::move(logger)), sink_(std::make_shared<FakeLogSink>()) {
        previousSink_ = logger_->exchangeSink(sink_);
        previousEnabled_ = logger_->exchangeLoggingEnabled(true);
    }
    ~LogCapture() {
        logger_->exchangeSink(previousSink_);
        logger_->exchangeLoggingEnabled(previousEnabled_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const { return sink_->entries(); }
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (auto& e : entries()) result.push_back(e.message);
        return result;
    }
    std::size_t count(std::string_view message) const {
        auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }
    bool contains(std::string_view message) const { return count(message) > 0; }
    // Whether some entry's message contains `fragment`.
    bool containsFragment(std::string_view fragment) const {
        for (auto& m : messages())
            if (m.find(fragment) != std::string::npos) return true;
        return false;
    }
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<FakeLogSink> sink_;
    std::shared_ptr<LogSink> previousSink_;
    bool previousEnabled_ = false;
};

}  // namespace zd::test
