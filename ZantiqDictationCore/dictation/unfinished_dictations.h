#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/dictation_ledger.h"
#include "dictation/kept_recordings.h"
#include "foundation/logger_protocol.h"

namespace zd {

// The bookkeeping for the program's end: what each dictation past its recording has (its audio,
// its text once there is one, the flag that stops its transcription) and how many transcriptions
// are in progress, so that an end at any moment keeps every dictation's words among the kept
// recordings. Any thread; one lock. `kept` and `logger` must outlive it.
class UnfinishedDictations {
public:
    using Id = DictationLedger::Id;
    struct Entry {
        std::filesystem::path audio;  // empty once kept elsewhere
        std::string text;
        // Set when the dictation is cancelled or the program ends: its transcription stops.
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    };

    UnfinishedDictations(KeptRecordings& kept, LoggerProtocol& logger) : kept_(kept), logger_(logger) {}

    // The dictation's recording arrived.
    void add(Id id, std::filesystem::path audio);
    // What the dictation has, no longer held here; none when nothing is held for it.
    std::optional<Entry> take(Id id);
    // Its recording was kept elsewhere (a failed transcription): nothing of it is left to keep.
    void releaseAudio(Id id);
    // Notes the dictation's text, and writes it beside its audio at once (a killed run leaves both
    // for the next start to keep).
    void noteText(Id id, const std::string& text);
    // Stops its transcription, if it runs.
    void stop(Id id);
    // The flag its transcription asks; none when nothing is held for it.
    std::shared_ptr<std::atomic<bool>> stopFlag(Id id);

    // A transcription is counted from before it begins until it has ended.
    void transcriptionBegins();
    void transcriptionEnded();
    // Stops every transcription and waits for them to end, until `deadline`; false when one
    // still runs then.
    bool stopAllAndWait(std::chrono::steady_clock::time_point deadline);
    // Keeps every held dictation but those `dropped` names (cancelled by the user), each with its
    // text, and notes them for the next run to tell; gives back where they are now.
    std::vector<std::filesystem::path> keepAll(const std::function<bool(Id)>& dropped);

private:
    KeptRecordings& kept_;
    LoggerProtocol& logger_;
    std::mutex mutex_;
    std::map<Id, Entry> entries_;  // guarded by mutex_
    int transcribing_ = 0;         // guarded by mutex_
    std::condition_variable transcriptionEnded_;
};

}  // namespace zd
