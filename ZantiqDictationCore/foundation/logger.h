#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/logger_protocol.h"
#include "platform/backend_log.h"
#include "platform/log_sink.h"

namespace zd {

class ConfigManager;

// The logging facade. Nothing is written unless the configuration's "logging.enabled" is the
// Boolean true when the logger is made. Every entry's subsystem is the bundle identifier. The
// desktop's backends log through it too (BackendLog), under the same switch.
class Logger : public LoggerProtocol, public BackendLog {
public:
    using LogCategory = zd::LogCategory;
    using LogLevel = zd::LogLevel;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* kFallbackSubsystem = "com.zantiqdictation";

    // Reads "logging.enabled" of ConfigManager::shared() once, writes to the system log.
    static std::shared_ptr<Logger> shared();

    Logger(bool isLoggingEnabled, std::shared_ptr<LogSink> sink, std::optional<std::string> bundleIdentifier,
           Clock clock = [] { return std::chrono::system_clock::now(); });
    // Enabled exactly when `config` holds the Boolean true under "logging.enabled".
    Logger(const ConfigManager& config, std::shared_ptr<LogSink> sink, std::optional<std::string> bundleIdentifier,
           Clock clock = [] { return std::chrono::system_clock::now(); });

    void log(const std::string& message, LogCategory category = LogCategory::defaultCategory,
             LogLevel level = LogLevel::info) override;
    using LoggerProtocol::log;  // and the shorthands debug(), info(), warning(), error(), fault()

    // BackendLog: a backend's line, in the default category.
    void write(LogType type, const std::string& message) override;

    // Writes `message` unless the same text went through logOnce less than `window` seconds ago.
    // Category and level take no part in "the same": the text alone is the key.
    void logOnce(const std::string& message, LogCategory category, LogLevel level, double window);

    bool isLoggingEnabled() const override { return enabled_.load(); }
    const std::string& subsystem() const { return subsystem_; }

    static const char* categoryName(LogCategory category);
    static LogType logType(LogLevel level);

    // For test captures: swap the destination and the enabled switch, returning the old ones.
    std::shared_ptr<LogSink> exchangeSink(std::shared_ptr<LogSink> sink);
    bool exchangeLoggingEnabled(bool enabled) { return enabled_.exchange(enabled); }

private:
    std::atomic<bool> enabled_;
    std::atomic<std::shared_ptr<LogSink>> sink_;
    std::string subsystem_;
    Clock clock_;

    std::mutex logTimesLock_;  // guards logTimes_
    std::unordered_map<std::string, std::chrono::system_clock::time_point> logTimes_;
};

}  // namespace zd
