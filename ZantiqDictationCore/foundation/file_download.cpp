/*
 * Downloads one URL into a temporary file on a serial session queue and hands the file's path to
 * the completion. The file is removed once the completion returns. start checks the text, marks
 * the object started and posts runTransfer with a strong reference; cancel sets a flag that the
 * transfer polls. Progress is posted on a second serial queue: a throttled stream while observing,
 * plus an unthrottled post for every report. A mutex guards the started, observing, handover and
 * temporary-path state that callers and both queues share.
 */
#include "foundation/file_download.h"

#include "platform/file_system.h"
#include "platform/http_transport.h"
#include "platform/unique_fd.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace zd {

namespace fs = std::filesystem;

namespace {

// The minimum gap between two throttled progress values; a value that arrives sooner is dropped,
// not delayed.
constexpr auto kProgressThrottle = std::chrono::milliseconds(200);

Error networkError(NetworkError::Code code, std::string message) {
    return Error(NetworkError{code, std::move(message)});
}

// What the URL parser refuses outright: no text at all, or characters that cannot stand in a URL.
bool parsesAsURL(const std::string& text) {
    if (text.empty()) return false;
    for (const unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string schemeOf(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = text[i];
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
        scheme += static_cast<char>(std::tolower(c));
    }
    return std::isalpha(static_cast<unsigned char>(scheme.front())) ? scheme : std::string();
}

}  // namespace

FileDownload::FileDownload(std::string urlString, bool trackProgress, Completion completion,
                           std::shared_ptr<LoggerProtocol> logger)
    : FileDownload(std::move(urlString), trackProgress, std::move(completion), std::move(logger), Timeouts()) {}

FileDownload::FileDownload(std::string urlString, bool trackProgress, Completion completion,
                           std::shared_ptr<LoggerProtocol> logger, Timeouts timeouts)
    : urlString_(std::move(urlString)),
      trackProgress_(trackProgress),
      completionHandler_(std::move(completion)),
      logger_(std::move(logger)),
      timeouts_(timeouts),
      progressQueue_(TaskQueue::serial("com.zantiqdictation.singleDownloadProgressQueue")) {
    // Construction fails here because cleanup later logs through logger_ without a null check.
    if (!logger_) throw std::invalid_argument("FileDownload needs a logger");
}

FileDownload::~FileDownload() {
    // A running transfer holds its object, so nothing is in flight here any more; this only
    // removes a file that is left and resets the progress.
    cancel();
}

std::optional<fs::path> FileDownload::temporaryDownloadURL() const {
    std::lock_guard lock(mutex_);
    return temporaryDownloadURL_;
}

void FileDownload::start() {
    // This failure is reported on the calling thread and leaves started_ unset.
    if (!parsesAsURL(urlString_)) {
        if (completionHandler_) completionHandler_(std::unexpected(Error(DownloadError(DownloadError::invalidURL))));
        return;
    }
    // Requires the object to be owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    auto self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        if (started_) return;  // one download per object
        started_ = true;
        if (trackProgress_) {
            observing_ = true;
            // The throttle clock starts now, so the first throttled value is sent at least 200 ms
            // after start.
            lastProgressTime_ = std::chrono::steady_clock::now();
            lastObservedFraction_ = 0.0;
        }
        if (!sessionQueue_) sessionQueue_ = TaskQueue::serial("com.zantiqdictation.filedownload.session");
    }
    // The closure holds a strong reference, so the object outlives the transfer even if every
    // caller drops theirs.
    sessionQueue_->post([self] { runTransfer(self); });
}

void FileDownload::cancel() {
    {
        std::lock_guard lock(mutex_);
        // Only a started download is flagged; a cancel before start leaves a later start free to
        // run normally.
        if (started_) cancelRequested_.store(true);
        // Clearing observing_ under the lock makes any throttled value still queued discard
        // itself.
        observing_ = false;
    }
    cleanup();
    progressSubject.set(0.0f);
}

void FileDownload::cleanup() {
    std::optional<fs::path> file;
    {
        std::lock_guard lock(mutex_);
        // While the completion holds the finished file, the session removes it once the completion
        // has returned; pulling it away here would break the receiver's move.
        if (handingOver_) return;
        // Taking the path out under the lock means that concurrent cleanups remove the file at
        // most once.
        file = std::exchange(temporaryDownloadURL_, std::nullopt);
    }
    if (!file) return;
    std::error_code ec;
    fs::remove(*file, ec);  // a missing file is not an error
    if (ec) {
        logger_->error("Error cleaning up temporary file: " + ec.message());
    }
}

void FileDownload::reportProgress(std::int64_t totalWritten, std::int64_t totalExpected) {
    // Without a known, positive total there is no fraction: the quotient would be negative or not
    // a number, and a progress bar would show it as such.
    if (totalExpected <= 0) return;
    // Example: 50 of 200 bytes gives 0.25.
    const double fraction = static_cast<double>(totalWritten) / static_cast<double>(totalExpected);
    bool observed = false;
    {
        std::lock_guard lock(mutex_);
        // Only a changed fraction enters the throttled stream; a repeated value from a transfer
        // that has paused is not posted.
        if (observing_ && fraction != lastObservedFraction_) {
            lastObservedFraction_ = fraction;
            observed = true;
        }
    }
    if (observed) sendProgressFromQueue(static_cast<float>(fraction), true);
    // Posted for every report, whether observing is on or off.
    sendProgressFromQueue(static_cast<float>(totalWritten) / static_cast<float>(totalExpected), false);
}

void FileDownload::sendProgressFromQueue(float value, bool throttled) {
    // A weak reference keeps queued progress from extending the object's life; after destruction
    // the task does nothing.
    std::weak_ptr<FileDownload> weak = weak_from_this();
    progressQueue_->post([weak, value, throttled] {
        auto self = weak.lock();
        if (!self) return;
        if (throttled) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(self->mutex_);
            // The throttle is judged on the progress queue, when the value is sent, not when it
            // was reported.
            if (!self->observing_ || now - self->lastProgressTime_ < kProgressThrottle) return;
            self->lastProgressTime_ = now;
        }
        self->progressSubject.set(value);
    });
}

void FileDownload::runTransfer(const std::shared_ptr<FileDownload>& self) {
    // Removes any partial file. For an error whose kind is cancelled it also drops the stored file
    // and resets progress. It then calls the completion with the error.
    auto finishWithError = [&](Error error, const std::optional<fs::path>& partial) {
        if (partial) {
            std::error_code ec;
            fs::remove(*partial, ec);
        }
        if (const auto* network = error.as<NetworkError>(); network && network->kind() == NetworkError::Kind::cancelled) {
            self->cleanup();
            self->progressSubject.set(0.0f);
        }
        if (self->completionHandler_) self->completionHandler_(std::unexpected(std::move(error)));
    };
    const Error cancelled = networkError(NetworkError::abortedByCallback, "cancelled");

    // A cancellation before the transfer begins ends here, before any file is made.
    if (self->cancelRequested_.load()) {
        finishWithError(cancelled, std::nullopt);
        return;
    }
    const std::string scheme = schemeOf(self->urlString_);
    if (scheme != "http" && scheme != "https") {
        finishWithError(networkError(NetworkError::unsupportedProtocol, "unsupported URL"), std::nullopt);
        return;
    }

    std::error_code ec;
    fs::path directory = fs::temp_directory_path(ec);
    if (ec) directory = "/tmp";
    std::string pattern = (directory / "zd-download-XXXXXX").string();
    // mkstemp replaces XXXXXX in pattern in place and creates the file exclusively, so pattern
    // then holds the real path.
    UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) {
        finishWithError(networkError(NetworkError::cannotCreateFile, "The temporary download file could not be created."),
                        std::nullopt);
        return;
    }
    const fs::path temporary = pattern;
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (!file) {
        // fd still owns the descriptor after a failed fdopen, so it is closed here before the
        // empty file is removed.
        fd.reset();
        finishWithError(networkError(NetworkError::failedInit, "The download could not be set up."), temporary);
        return;
    }
    // The stream now owns the descriptor; release keeps UniqueFd from closing it a second time.
    fd.release();  // the stream closes it

    HTTPFileFetch fetch;
    fetch.url = self->urlString_;
    fetch.file = file;
    fetch.idleLimit = self->timeouts_.request;
    fetch.totalLimit = self->timeouts_.resource;
    fetch.maximumBytes = self->timeouts_.maximumBytes;
    // fetch and both callbacks live only for this call, so the reference to self stays valid while
    // fetchToFile runs.
    fetch.onProgress = [&self](std::int64_t written, std::int64_t expected) { self->reportProgress(written, expected); };
    fetch.stopRequested = [&self] { return self->cancelRequested_.load(); };
    HTTPFileFetch::Result transfer = HTTPTransport::fetchToFile(fetch);
    // Closing flushes buffered bytes, so it comes before any outcome is judged. A failed close
    // counts as a write failure, and its errno is kept only when the transfer recorded none.
    const bool closeFailed = std::fclose(file) != 0;
    if (closeFailed && !transfer.writeErrno) transfer.writeErrno = errno;

    // Outcomes are checked in this order: cancellation, size limit, stall, then transport or write
    // errors. A cancellation wins even if the transfer also failed.
    if (self->cancelRequested_.load()) {
        finishWithError(cancelled, temporary);
        return;
    }
    if (transfer.tooLarge) {
        finishWithError(networkError(NetworkError::answerTooLarge, "The download is larger than allowed."), temporary);
        return;
    }
    if (transfer.stalled) {
        finishWithError(networkError(NetworkError::operationTimedOut, "The request timed out."), temporary);
        return;
    }
    if (transfer.error || closeFailed || transfer.writeFailed) {
        // ENOSPC or EDQUOT selects the free-space message for the temporary folder. It quotes the
        // expected size when that size is known, and 0 otherwise.
        const bool noSpace = transfer.writeErrno == ENOSPC || transfer.writeErrno == EDQUOT;
        const auto needed = transfer.expected > 0 ? static_cast<std::uintmax_t>(transfer.expected) : 0;
        // A transport error passes on unchanged unless a write failed. Example: a full disk during
        // a failing transfer reports writeError, not the transport's error.
        Error error = transfer.error && !transfer.writeFailed
                          ? *transfer.error
                      : noSpace ? networkError(NetworkError::writeError,
                                           FileSystem::noSpaceMessage(temporary.parent_path(), needed))
                                : networkError(NetworkError::writeError, "The downloaded file could not be written.");
        finishWithError(std::move(error), temporary);
        return;
    }

    // The HTTP status is deliberately not examined: an error page is a file like any other, and the
    // receiver's digest check rejects it.
    {
        // The path is published and handingOver_ is set under one lock, so a cancel during the
        // completion leaves the file in place.
        std::lock_guard lock(self->mutex_);
        self->temporaryDownloadURL_ = temporary;
        self->handingOver_ = true;
    }
    // Runs on the session queue; the receiver must move or copy the file before returning.
    if (self->completionHandler_) self->completionHandler_(Result(temporary));
    {
        std::lock_guard lock(self->mutex_);
        // From here on cleanup works again; it finds the stored path and quietly removes a file
        // that may already be gone.
        self->handingOver_ = false;
    }
    // Like the platform's own download location, the file is gone once the completion returned.
    fs::remove(temporary, ec);
}

}  // namespace zd
