/*
 * Sends log lines to a replaceable sink, tagged with the application's subsystem and a category,
 * but only when logging was switched on at construction. Every path ends in log(). write() maps a
 * LogType back to a level, and logOnce() first drops repeats of the same text within a time
 * window.
 */
#include "foundation/logger.h"

#include <mutex>

#include "foundation/config_manager.h"
#include "platform/app_resources.h"

namespace zd {

namespace {

// Absent or non-Boolean configuration counts as off.
bool loggingEnabledIn(const ConfigManager& config) {
    auto value = config.get("logging.enabled");
    return value && value->asBool().value_or(false);
}

}  // namespace

// Built once, on the first call, from the shared configuration and the system sink; later calls
// return the same object.
std::shared_ptr<Logger> Logger::shared() {
    static const std::shared_ptr<Logger> instance =
        std::make_shared<Logger>(*ConfigManager::shared(), LogSink::system(), AppResources::current()->applicationId());
    return instance;
}

Logger::Logger(bool isLoggingEnabled, std::shared_ptr<LogSink> sink, std::optional<std::string> bundleIdentifier,
               Clock clock)
    : enabled_(isLoggingEnabled),
      sink_(std::move(sink)),
      subsystem_(bundleIdentifier && !bundleIdentifier->empty() ? *bundleIdentifier : kFallbackSubsystem),
      clock_(std::move(clock)) {}

Logger::Logger(const ConfigManager& config, std::shared_ptr<LogSink> sink, std::optional<std::string> bundleIdentifier,
               Clock clock)
    : Logger(loggingEnabledIn(config), std::move(sink), std::move(bundleIdentifier), std::move(clock)) {}

const char* Logger::categoryName(LogCategory category) {
    switch (category) {
        case LogCategory::defaultCategory: return "Default";
        case LogCategory::network: return "Network";
        case LogCategory::ui: return "UI";
    }
    return "Default";
}

LogType Logger::logType(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LogType::debug;
        case LogLevel::info:
        case LogLevel::warning: return LogType::info;
        case LogLevel::error: return LogType::error;
        case LogLevel::fault: return LogType::fault;
    }
    return LogType::info;
}

void Logger::log(const std::string& message, LogCategory category, LogLevel level) {
    if (!enabled_.load(std::memory_order_relaxed)) return;
    // A single load keeps the sink alive through the write even if exchangeSink() swaps it; with
    // no sink the line is dropped.
    auto sink = sink_.load();
    if (!sink) return;
    sink->write(LogEntry{subsystem_, categoryName(category), logType(level), message});
}

void Logger::write(LogType type, const std::string& message) {
    // Any other type, including info, becomes LogLevel::info.
    const LogLevel level = type == LogType::debug   ? LogLevel::debug
                           : type == LogType::error ? LogLevel::error
                           : type == LogType::fault ? LogLevel::fault
                                                    : LogLevel::info;
    log(message, LogCategory::defaultCategory, level);
}

void Logger::logOnce(const std::string& message, LogCategory category, LogLevel level, double window) {
    const auto now = clock_();
    bool write = false;
    {
        const std::scoped_lock lock(logTimesLock_);
        auto it = logTimes_.find(message);
        // With a window of 10, a text logged at 0 s is dropped at 4 s, which keeps the stored 0 s,
        // and is written again from 10 s on.
        const bool recent =
            it != logTimes_.end() && window > std::chrono::duration<double>(now - it->second).count();
        if (!recent) {  // a repeat within the window keeps the stored time
            logTimes_[message] = now;
            write = true;
        }
    }
    // Written after the lock is released, so the sink is never called while logTimesLock_ is held.
    if (write) log(message, category, level);
}

// Returns the previous sink; passing null silences the logger.
std::shared_ptr<LogSink> Logger::exchangeSink(std::shared_ptr<LogSink> sink) { return sink_.exchange(std::move(sink)); }

}  // namespace zd
