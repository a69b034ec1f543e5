#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zd {

// What the dictation's road asks of the place where the recordings it could not deliver are kept
// (FailedRecordings on the machine): keep a recording with its transcript, write a transcript
// beside a recording, and the journal of what the user has been told. Any thread; the calls
// that write wait for the disk and belong on a worker.
class KeptRecordings {
public:
    virtual ~KeptRecordings() = default;

    // The folder they are kept in.
    virtual const std::filesystem::path& folder() const = 0;
    // Moves the recording in under a new name, `transcript` beside it (none: a transcript already
    // beside the recording moves with it); where it now is, or why it could not be kept (it then
    // stays where it was).
    virtual std::expected<std::filesystem::path, std::string> keep(const std::filesystem::path& recording,
                                                                   const std::string& transcript) = 0;
    // Writes the transcript beside a recording in one step.
    virtual std::expected<void, std::string> writeTranscript(const std::filesystem::path& recording,
                                                             const std::string& transcript) = 0;
    // The transcript beside a recording; empty when there is none.
    virtual std::filesystem::path transcriptBeside(const std::filesystem::path& recording) = 0;
    // Removes the transcript beside a recording, if there is one.
    virtual void removeTranscript(const std::filesystem::path& recording) = 0;
    // Removes what is too old or too many.
    virtual void prune() = 0;
    // What an earlier keep of an unfinished recording left untold; the user has been told of these.
    virtual std::vector<std::filesystem::path> unfinishedToTell() = 0;
    virtual void markTold(const std::vector<std::filesystem::path>& kept) = 0;
    // Recordings kept as the program ended, for the next run to tell; and handed over once there.
    virtual void noteInterrupted(const std::vector<std::filesystem::path>& kept) = 0;
    virtual std::vector<std::filesystem::path> takeInterrupted() = 0;

    // A recording that could not be kept stays where it is, told there; renamed in place (its
    // transcript beside it too) to "failed-" and its name, so that the next start takes it
    // neither for an unfinished dictation to tell again nor for a finished one to clean up.
    // Where it is now (where it was, when it could not be renamed).
    static std::filesystem::path setAsideInPlace(const std::filesystem::path& recording);
};

}  // namespace zd
