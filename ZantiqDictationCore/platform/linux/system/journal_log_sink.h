#pragma once

#include <mutex>
#include <string>

#include "platform/log_sink.h"

namespace zd {

// Writes entries to the systemd journal with the fields ZD_SUBSYSTEM, ZD_CATEGORY and ZD_LOG_TYPE
// (and the matching PRIORITY); when no journal socket exists it writes one line per entry to stderr.
class JournalLogSink : public LogSink {
public:
    static constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

    JournalLogSink();
    explicit JournalLogSink(bool useJournal) : useJournal_(useJournal) {}

    void write(const LogEntry& entry) override;
    bool usesJournal() const { return useJournal_; }

    static int priority(LogType type);
    static const char* typeName(LogType type);

private:
    bool useJournal_;
    std::mutex stderrMutex_;
};

}  // namespace zd
