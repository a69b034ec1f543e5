/*
 * Sends each log entry to the systemd journal as structured fields when the constructor found the
 * journal's socket. It falls back to one stderr line per entry when there is no socket or when a
 * send fails. LogSink::system() hands out a single JournalLogSink, made on first use and shared
 * for the process's life.
 */
#include "platform/linux/system/journal_log_sink.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace zd {

std::shared_ptr<LogSink> LogSink::system() {
    static const std::shared_ptr<LogSink> sink = std::make_shared<JournalLogSink>();
    return sink;
}

JournalLogSink::JournalLogSink() {
    std::error_code ec;
    // Checked once, here. An error such as a missing path sets ec and leaves the answer false, so
    // a machine without systemd goes straight to stderr.
    useJournal_ = std::filesystem::is_socket(kJournalSocket, ec);
}

int JournalLogSink::priority(LogType type) {
    switch (type) {
        case LogType::debug: return LOG_DEBUG;
        case LogType::info: return LOG_INFO;
        case LogType::error: return LOG_ERR;
        case LogType::fault: return LOG_CRIT;
    }
    // Reached only for a value outside the four enumerators, which is logged as info.
    return LOG_INFO;
}

const char* JournalLogSink::typeName(LogType type) {
    switch (type) {
        case LogType::debug: return "debug";
        case LogType::info: return "info";
        case LogType::error: return "error";
        case LogType::fault: return "fault";
    }
    return "info";
}

void JournalLogSink::write(const LogEntry& entry) {
    if (useJournal_) {
        // The message is always an argument, never a format, so no text is interpreted.
        int rc = sd_journal_send("MESSAGE=%s", entry.message.c_str(), "PRIORITY=%i", priority(entry.type),
                                 "SYSLOG_IDENTIFIER=%s", entry.subsystem.c_str(), "ZD_SUBSYSTEM=%s",
                                 entry.subsystem.c_str(), "ZD_CATEGORY=%s", entry.category.c_str(), "ZD_LOG_TYPE=%s",
                                 typeName(entry.type), nullptr);
        // A negative code falls through to stderr, so an entry the journal refuses still appears.
        if (rc >= 0) return;
    }
    // For subsystem "a", category "b", type error and message "m", this builds the line "a [b]
    // error: m".
    std::string line = entry.subsystem + " [" + entry.category + "] " + typeName(entry.type) + ": " + entry.message + "\n";
    // The lock keeps lines from different threads from interleaving.
    std::lock_guard lock(stderrMutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zd
