#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logger_protocol.h"
#include "platform/backend_log.h"

// Header-only: test targets below the foundation layer link this support library too.
namespace zd::test {

// A logger handed to a service: keeps every line with its category and level, and says logging is
// on unless the test switches it off. Any thread.
class FakeLogger : public LoggerProtocol, public BackendLog {
public:
    std::atomic<bool> loggingEnabled{true};

    struct Line {
        std::string message;
        LogCategory category;
        LogLevel level;
    };

    void log(const std::string& message, LogCategory category, LogLevel level) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({message, category, level});
    }
    bool isLoggingEnabled() const override { return loggingEnabled; }
    // A backend's line, kept as the logger would take it.
    void write(LogType type, const std::string& message) override {
        log(message, LogCategory::defaultCategory,
            type == LogType::debug   ? LogLevel::debug
            : type == LogType::error ? LogLevel::error
            : type == LogType::fault ? LogLevel::fault
                                     : LogLevel::info);
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (auto& line : lines()) result.push_back(line.message);
        return result;
    }
    std::size_t count(const std::string& message) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::ranges::count_if(lines_, [&](const Line& l) { return l.message == message; }));
    }
    bool contains(const std::string& message) const { return count(message) > 0; }
    bool containsPrefix(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return std::ranges::any_of(lines_, [&](const Line& l) { return l.message.starts_with(prefix); });
    }
    // The level of the first line with exactly this message.
    std::optional<LogLevel> levelOf(const std::string& message) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.message == message) return l.level;
        return std::nullopt;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace zd::test
