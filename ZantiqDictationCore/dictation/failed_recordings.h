#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace zd {

// The recordings whose transcription failed, kept so that what the user said is not lost with
// them: the newest few, none older than a week, in one folder of the application's data. The
// recorder clears its own folder at every start, so a kept recording moves out of it. Any thread.
class FailedRecordings {
public:
    static constexpr std::size_t kKeptCount = 5;
    static constexpr std::chrono::hours kMaxAge{24 * 7};

    // Makes the folder now, while there is space for it: a recording that fails because its disk
    // is full can still be kept by a rename then.
    explicit FailedRecordings(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    // Moves the recording into the folder under a new name and prunes the folder; gives back
    // where it now is, or why it could not be kept (the recording then stays where it was). A
    // transcript is written beside it, under the same name ending in ".txt"; without one, a
    // transcript already beside the recording moves with it.
    std::expected<std::filesystem::path, std::string> keep(const std::filesystem::path& recording,
                                                           const std::string& transcript = {});
    // Where a recording's transcript lies: beside it, its name ending in ".txt".
    static std::filesystem::path transcriptOf(const std::filesystem::path& recording);
    // Writes the transcript beside a recording in one step (a reader, or the next run after a
    // kill, finds the whole text or none).
    static std::expected<void, std::string> writeTranscript(const std::filesystem::path& recording,
                                                            const std::string& transcript);
    // Removes the kept recordings older than a week and all but the newest few, each with its
    // transcript. Other files of the folder are left alone.
    void prune();
    // Notes recordings kept while the program was ending, for the next run to tell the user; and
    // hands them over once, at that next run.
    void noteInterrupted(const std::vector<std::filesystem::path>& kept);
    std::vector<std::filesystem::path> takeInterrupted();

private:
    void pruneLocked();

    std::filesystem::path folder_;
    std::mutex mutex_;
};

}  // namespace zd
