#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/kept_recordings.h"
#include "foundation/logger_protocol.h"

namespace zd {

// The recordings whose transcription failed, kept so that what the user said is not lost with
// them: the newest few, in one folder of the application's data. Their count alone prunes them,
// never their age: a wall clock set forward (or a stamp of a clock that was ahead) must not delete
// what the user was just told is kept. The
// recorder clears its own folder at every start, so a kept recording moves out of it. Any thread.
// prune() and takeInterrupted() only read, rename and remove; the calls that keep, write a
// transcript or change the journal also wait for the disk (fsync) and belong on a worker.
//
// The folder is reached only through a descriptor opened without following links: a link in
// place of the folder is refused, and a link among its entries is never followed, counted or
// removed. A kept recording never takes a name that is already used, and the one just kept is
// never pruned by the call that keeps it. Which recordings are the newest does not depend on the
// clock: each kept one is dated no earlier than the newest one before it, so a clock set back
// leaves the new one the newest.
class FailedRecordings final : public KeptRecordings {
public:
    static constexpr std::size_t kKeptCount = 5;
    using Clock = std::chrono::system_clock;

    // Makes the folder now, while there is space for it: a recording that fails because its disk
    // is full can still be kept by a rename then. `logger` hears of every write on the keeping
    // path that fails; `now` is the wall clock (the stamped names), the system's when none is
    // given.
    explicit FailedRecordings(std::filesystem::path folder, std::shared_ptr<LoggerProtocol> logger = nullptr,
                              std::function<Clock::time_point()> now = nullptr);

    const std::filesystem::path& folder() const override { return folder_; }
    // Moves the recording into the folder under a new name and prunes the folder; gives back
    // where it now is, or why it could not be kept (the recording then stays where it was). A
    // transcript is written beside it, under the same name ending in ".txt"; without one, or when
    // it cannot be written, a transcript already beside the recording moves with it (the earlier
    // copy goes only once the new one is written).
    std::expected<std::filesystem::path, std::string> keep(const std::filesystem::path& recording,
                                                           const std::string& transcript) override;
    std::expected<std::filesystem::path, std::string> keep(const std::filesystem::path& recording) {
        return keep(recording, {});
    }
    // The keep of the start-up pickup and of the recorder's end: as keep(), and a journal in the
    // folder notes each step, so that an end at any point leaves the recording and its transcript
    // to be joined and told at the next start (unfinishedToTell()).
    std::expected<std::filesystem::path, std::string> keepUnfinished(const std::filesystem::path& recording);
    // What keepUnfinished() kept and nobody has told the user of yet, this run's and an ended
    // run's; a keep that an end cut short between its steps is finished first (its transcript
    // joins its recording). Those stay in the journal until markTold().
    std::vector<std::filesystem::path> unfinishedToTell() override;
    // The user has been told of these: the journal forgets them.
    void markTold(const std::vector<std::filesystem::path>& kept) override;
    // Where a recording's transcript lies: beside it, its name ending in ".txt".
    static std::filesystem::path transcriptOf(const std::filesystem::path& recording);
    // Writes the transcript beside a recording in one step (a reader, or the next run after a
    // kill, finds the whole text or none).
    std::expected<void, std::string> writeTranscript(const std::filesystem::path& recording,
                                                     const std::string& transcript) override;
    std::filesystem::path transcriptBeside(const std::filesystem::path& recording) override;
    void removeTranscript(const std::filesystem::path& recording) override;
    // Removes all but the newest few kept recordings (in the order their keeps dated them), each
    // with its transcript. Other files of the folder, and recordings not told of yet, are left
    // alone.
    void prune() override;
    // Notes recordings kept while the program was ending, for the next run to tell the user; and
    // hands them over once, at that next run.
    void noteInterrupted(const std::vector<std::filesystem::path>& kept) override;
    std::vector<std::filesystem::path> takeInterrupted() override;

private:
    struct JournalEntry;
    std::expected<std::filesystem::path, std::string> keepLocked(const std::filesystem::path& recording,
                                                                 const std::string& transcript, bool journaled);
    void pruneLocked(const std::optional<std::string>& justKept);
    std::vector<JournalEntry> readJournalLocked();
    void writeJournalLocked(const std::vector<JournalEntry>& entries);
    void log(const std::string& message);

    std::filesystem::path folder_;
    std::shared_ptr<LoggerProtocol> logger_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
};

}  // namespace zd
