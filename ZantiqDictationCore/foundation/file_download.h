#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/download_error.h"
#include "foundation/logger_protocol.h"
#include "runtime/task_queue.h"
#include "runtime/error.h"
#include "runtime/observable_value.h"

namespace zd {

// One file fetched over HTTP or HTTPS into a temporary file, with progress as a fraction, cancel,
// and exactly one completion per started download.
//
// Always held in a std::shared_ptr (std::make_shared): a running transfer keeps its object alive
// until it has reported, and the progress paths hold it weakly.
//
// Threads: start() and cancel() run on the caller's thread (an invalid address is reported there,
// at once). The transfer runs on the object's own serial session queue, which also calls the
// completion for success and for every transport error. Progress values are sent from the serial
// progress queue "com.zantiqdictation.singleDownloadProgressQueue"; the resets to 0 come from the
// thread of cancel() or from the session queue. Subscribers that drive a user interface hop to
// the main queue themselves.
class FileDownload : public std::enable_shared_from_this<FileDownload> {
public:
    using Result = std::expected<std::filesystem::path, Error>;
    using Completion = std::function<void(Result)>;

    // "60 s without data for a request, 300 s for the whole resource"; tests shorten them.
    struct Timeouts {
        Duration request = std::chrono::seconds(60);
        Duration resource = std::chrono::seconds(300);
        // A body that grows past this ends the download (URL-loading code -1103): the largest
        // speech model is about 3 GB.
        std::int64_t maximumBytes = std::int64_t(8) << 30;
    };

    // The clean-up's error goes to `logger`, which is required (std::invalid_argument without it).
    FileDownload(std::string urlString, bool trackProgress, Completion completion,
                 std::shared_ptr<LoggerProtocol> logger);
    FileDownload(std::string urlString, bool trackProgress, Completion completion,
                 std::shared_ptr<LoggerProtocol> logger, Timeouts timeouts);
    ~FileDownload();
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    // Starts the transfer; called once per object.
    void start();
    // Stops the transfer, removes the temporary file and sends 0. A running transfer then reports
    // a cancelled NetworkError through the completion; an object never started reports nothing.
    void cancel();
    // Removes the file at temporaryDownloadURL() if there is one, and forgets it.
    void cleanup();

    // Progress as a fraction of the whole, starting at 0. A chunk received while the server has not
    // said how long the body is sends nothing (there is no fraction to give).
    ObservableValue<float> progressSubject{0.0f};

    // Where the last finished download was reported. The file exists only while the completion
    // runs: the receiver moves or opens it there.
    std::optional<std::filesystem::path> temporaryDownloadURL() const;
    const std::string& urlString() const { return urlString_; }
    bool trackProgress() const { return trackProgress_; }

private:
    static void runTransfer(const std::shared_ptr<FileDownload>& self);
    void reportProgress(std::int64_t totalWritten, std::int64_t totalExpected);
    void sendProgressFromQueue(float value, bool throttled);

    const std::string urlString_;
    const bool trackProgress_;
    const Completion completionHandler_;
    const std::shared_ptr<LoggerProtocol> logger_;
    const Timeouts timeouts_;
    const TaskQueuePtr progressQueue_;
    TaskQueuePtr sessionQueue_;  // created on first use, like the session it stands for

    mutable std::mutex mutex_;  // guards the members below
    std::optional<std::filesystem::path> temporaryDownloadURL_;
    bool started_ = false;
    bool handingOver_ = false;  // the completion is holding the finished file
    bool observing_ = false;    // the throttled progress observation (trackProgress only)
    std::chrono::steady_clock::time_point lastProgressTime_{};
    double lastObservedFraction_ = 0.0;

    std::atomic<bool> cancelRequested_{false};
};

}  // namespace zd
