#pragma once

#include <memory>
#include <string>

namespace zd {

// The system log's entry types. Warnings have no type of their own: they are written as info.
enum class LogType { debug, info, error, fault };

struct LogEntry {
    std::string subsystem;  // the bundle identifier
    std::string category;   // "Default", "Network" or "UI"
    LogType type;
    std::string message;
};

// Where log entries go: the system log on a desktop, a capture in tests.
class LogSink {
public:
    virtual ~LogSink() = default;
    // May be called from any thread at the same time.
    virtual void write(const LogEntry& entry) = 0;

    // The systemd journal, or stderr when the machine has no journal socket.
    static std::shared_ptr<LogSink> system();
};

}  // namespace zd
