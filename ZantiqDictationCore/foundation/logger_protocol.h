#pragma once

#include <string>

namespace zd {

// Log categories, each one category of the system log: "Default", "Network", "UI".
enum class LogCategory { defaultCategory, network, ui };
enum class LogLevel { debug, info, warning, error, fault };

// What a service needs of the logger when it is handed one rather than using Logger::shared().
class LoggerProtocol {
public:
    virtual ~LoggerProtocol() = default;
    virtual void log(const std::string& message, LogCategory category, LogLevel level) = 0;

    // The shorthands, all through log(): the default category, and the level by name or given.
    void log(const std::string& message, LogLevel level) { log(message, LogCategory::defaultCategory, level); }
    void debug(const std::string& message, LogCategory category = LogCategory::defaultCategory) {
        log(message, category, LogLevel::debug);
    }
    void info(const std::string& message, LogCategory category = LogCategory::defaultCategory) {
        log(message, category, LogLevel::info);
    }
    // Written as an info entry.
    void warning(const std::string& message, LogCategory category = LogCategory::defaultCategory) {
        log(message, category, LogLevel::warning);
    }
    void error(const std::string& message, LogCategory category = LogCategory::defaultCategory) {
        log(message, category, LogLevel::error);
    }
    void fault(const std::string& message, LogCategory category = LogCategory::defaultCategory) {
        log(message, category, LogLevel::fault);
    }
    // Whether log() writes anything: callers skip building costly message texts when it does not.
    virtual bool isLoggingEnabled() const { return true; }
};

}  // namespace zd
