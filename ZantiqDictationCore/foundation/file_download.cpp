#include "foundation/file_download.h"
#include "platform/local_sockets.h"

#include "foundation/logger.h"
#include "platform/file_system.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zd {

namespace fs = std::filesystem;

namespace {

constexpr auto kProgressThrottle = std::chrono::milliseconds(200);

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error urlError(long code, std::string message) { return Error(URLError{code, std::move(message)}); }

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

// The transport failure as the URL-loading error callers classify (retry or not) by its code.
Error transportError(CURLcode code, long osErrno, const char* detail) {
    const std::string extra = detail && *detail ? std::string(" (") + detail + ")" : std::string();
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return urlError(URLError::cannotFindHost, "A server with the specified hostname could not be found." + extra);
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
            return urlError(URLError::notConnectedToInternet, "The Internet connection appears to be offline." + extra);
        }
        return urlError(URLError::cannotConnectToHost, "Could not connect to the server." + extra);
    case CURLE_OPERATION_TIMEDOUT:
        return urlError(URLError::timedOut, "The request timed out." + extra);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return urlError(URLError::networkConnectionLost, "The network connection was lost." + extra);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return urlError(URLError::unsupportedURL, "unsupported URL" + extra);
    case CURLE_URL_MALFORMAT:
        return urlError(URLError::badURL, "bad URL" + extra);
    case CURLE_TOO_MANY_REDIRECTS:
        return urlError(URLError::httpTooManyRedirects, "too many HTTP redirects" + extra);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return urlError(URLError::secureConnectionFailed,
                        "An SSL error has occurred and a secure connection to the server cannot be made." + extra);
    case CURLE_WRITE_ERROR:
        return urlError(URLError::cannotWriteToFile, "The downloaded file could not be written." + extra);
    case CURLE_WEIRD_SERVER_REPLY:
        return urlError(URLError::badServerResponse, "The server returned an invalid response." + extra);
    default:
        return urlError(URLError::unknown, std::string("An unknown error occurred: ") + curl_easy_strerror(code) + extra);
    }
}

}  // namespace

// One running transfer: the curl handle, the temporary file and the counters of its callbacks.
// Lives on the session queue's stack for the length of curl_easy_perform.
struct FileDownload::Transfer {
    std::shared_ptr<FileDownload> owner;
    CURL* curl = nullptr;
    std::FILE* file = nullptr;
    std::int64_t written = 0;
    bool writeFailed = false;
    int writeErrno = 0;              // why the file could not be written
    std::int64_t expected = -1;      // the size the server announced, -1 when it did not
    bool stalled = false;
    bool tooLarge = false;
    std::int64_t maximumBytes = 0;
    Duration idleLimit{};
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();

    static size_t onWrite(char* data, size_t size, size_t count, void* context) {
        auto* transfer = static_cast<Transfer*>(context);
        const size_t bytes = size * count;
        if (transfer->owner->cancelRequested_.load()) return 0;  // stops at once; reported as cancelled
        if (bytes == 0) return 0;
        if (transfer->written + static_cast<std::int64_t>(bytes) > transfer->maximumBytes) {
            transfer->tooLarge = true;
            return 0;
        }
        curl_off_t expected = -1;
        if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) != CURLE_OK) {
            expected = -1;
        }
        transfer->expected = static_cast<std::int64_t>(expected);
        if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
            transfer->writeFailed = true;
            transfer->writeErrno = errno;
            return 0;
        }
        transfer->written += static_cast<std::int64_t>(bytes);
        transfer->lastData = std::chrono::steady_clock::now();
        transfer->owner->reportProgress(transfer->written, static_cast<std::int64_t>(expected));
        return bytes;
    }

    // Called about once a second even while nothing arrives, so a cancel ends a stalled transfer,
    // and a transfer that has received nothing for the request limit ends as timed out. (curl's own
    // low-speed check averages over several seconds and misses a stall that follows a burst.)
    static int onTransferInfo(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* transfer = static_cast<Transfer*>(context);
        if (transfer->owner->cancelRequested_.load()) return 1;
        if (std::chrono::steady_clock::now() - transfer->lastData > transfer->idleLimit) {
            transfer->stalled = true;
            return 1;
        }
        return 0;
    }
};

FileDownload::FileDownload(std::string urlString, bool trackProgress, Completion completion)
    : FileDownload(std::move(urlString), trackProgress, std::move(completion), Timeouts()) {}

FileDownload::FileDownload(std::string urlString, bool trackProgress, Completion completion, Timeouts timeouts)
    : urlString_(std::move(urlString)),
      trackProgress_(trackProgress),
      completionHandler_(std::move(completion)),
      timeouts_(timeouts),
      progressQueue_(DispatchQueue::serial("com.zantiqdictation.singleDownloadProgressQueue")) {}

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
    if (!parsesAsURL(urlString_)) {
        if (completionHandler_) completionHandler_(std::unexpected(Error(DownloadError(DownloadError::invalidURL))));
        return;
    }
    auto self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        if (started_) return;  // one download per object
        started_ = true;
        if (trackProgress_) {
            observing_ = true;
            lastProgressTime_ = std::chrono::steady_clock::now();
            lastObservedFraction_ = 0.0;
        }
        if (!sessionQueue_) sessionQueue_ = DispatchQueue::serial("com.zantiqdictation.filedownload.session");
    }
    sessionQueue_->async([self] { runTransfer(self); });
}

void FileDownload::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (started_) cancelRequested_.store(true);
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
        file = std::exchange(temporaryDownloadURL_, std::nullopt);
    }
    if (!file) return;
    std::error_code ec;
    fs::remove(*file, ec);  // a missing file is not an error
    if (ec) {
        Logger::shared()->log("Error cleaning up temporary file: " + ec.message(), LogCategory::defaultCategory,
                              LogLevel::error);
    }
}

void FileDownload::reportProgress(std::int64_t totalWritten, std::int64_t totalExpected) {
    // Without a known, positive total there is no fraction: the quotient would be negative or not
    // a number, and a progress bar would show it as such.
    if (totalExpected <= 0) return;
    const double fraction = static_cast<double>(totalWritten) / static_cast<double>(totalExpected);
    bool observed = false;
    {
        std::lock_guard lock(mutex_);
        if (observing_ && fraction != lastObservedFraction_) {
            lastObservedFraction_ = fraction;
            observed = true;
        }
    }
    if (observed) sendProgressFromQueue(static_cast<float>(fraction), true);
    sendProgressFromQueue(static_cast<float>(totalWritten) / static_cast<float>(totalExpected), false);
}

void FileDownload::sendProgressFromQueue(float value, bool throttled) {
    std::weak_ptr<FileDownload> weak = weak_from_this();
    progressQueue_->async([weak, value, throttled] {
        auto self = weak.lock();
        if (!self) return;
        if (throttled) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(self->mutex_);
            if (!self->observing_ || now - self->lastProgressTime_ < kProgressThrottle) return;
            self->lastProgressTime_ = now;
        }
        self->progressSubject.set(value);
    });
}

void FileDownload::runTransfer(const std::shared_ptr<FileDownload>& self) {
    auto finishWithError = [&](Error error, const std::optional<fs::path>& partial) {
        if (partial) {
            std::error_code ec;
            fs::remove(*partial, ec);
        }
        if (const auto* url = error.as<URLError>(); url && url->code == URLError::cancelled) {
            self->cleanup();
            self->progressSubject.set(0.0f);
        }
        if (self->completionHandler_) self->completionHandler_(std::unexpected(std::move(error)));
    };
    const Error cancelled = urlError(URLError::cancelled, "cancelled");

    if (self->cancelRequested_.load()) {
        finishWithError(cancelled, std::nullopt);
        return;
    }
    const std::string scheme = schemeOf(self->urlString_);
    if (scheme != "http" && scheme != "https") {
        finishWithError(urlError(URLError::unsupportedURL, "unsupported URL"), std::nullopt);
        return;
    }

    initCurlOnce();
    std::error_code ec;
    fs::path directory = fs::temp_directory_path(ec);
    if (ec) directory = "/tmp";
    std::string pattern = (directory / "zd-download-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        finishWithError(urlError(URLError::cannotCreateFile, "The temporary download file could not be created."),
                        std::nullopt);
        return;
    }
    const fs::path temporary = pattern;
    Transfer transfer;
    transfer.owner = self;
    transfer.file = ::fdopen(fd, "wb");
    transfer.curl = curl_easy_init();
    if (!transfer.file || !transfer.curl) {
        if (transfer.file) std::fclose(transfer.file); else ::close(fd);
        if (transfer.curl) curl_easy_cleanup(transfer.curl);
        finishWithError(urlError(URLError::unknown, "The download could not be set up."), temporary);
        return;
    }

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    transfer.idleLimit = self->timeouts_.request;
    transfer.maximumBytes = self->timeouts_.maximumBytes;
    transfer.lastData = std::chrono::steady_clock::now();
    CURL* curl = transfer.curl;
    curl_easy_setopt(curl, CURLOPT_URL, self->urlString_.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "ZantiqDictation");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::onTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // The request limit is the longest wait without data; the resource limit caps the whole transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(self->timeouts_.request).count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(self->timeouts_.resource).count()));
    // A file the user's own service serves on its local socket comes from there alone.
    std::string socketPath;
    if (auto route = LocalSockets::route(self->urlString_)) {
        if (!*route) {
            curl_easy_cleanup(curl);
            std::fclose(transfer.file);
            finishWithError(route->error(), temporary);
            return;
        }
        socketPath = route->value().string();
        curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socketPath.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    }

    const CURLcode code = curl_easy_perform(curl);
    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_cleanup(curl);
    const bool closeFailed = std::fclose(transfer.file) != 0;
    if (closeFailed && !transfer.writeErrno) transfer.writeErrno = errno;
    transfer.owner.reset();

    if (self->cancelRequested_.load()) {
        finishWithError(cancelled, temporary);
        return;
    }
    if (transfer.tooLarge) {
        finishWithError(urlError(-1103, "The download is larger than allowed."), temporary);
        return;
    }
    if (transfer.stalled) {
        finishWithError(urlError(URLError::timedOut, "The request timed out."), temporary);
        return;
    }
    if (code != CURLE_OK || closeFailed || transfer.writeFailed) {
        const bool noSpace = transfer.writeErrno == ENOSPC || transfer.writeErrno == EDQUOT;
        const auto needed = transfer.expected > 0 ? static_cast<std::uintmax_t>(transfer.expected) : 0;
        Error error = code != CURLE_OK && !transfer.writeFailed
                          ? transportError(code, osErrno, errorBuffer)
                      : noSpace ? urlError(URLError::cannotWriteToFile,
                                           FileSystem::noSpaceMessage(temporary.parent_path(), needed))
                                : urlError(URLError::cannotWriteToFile, "The downloaded file could not be written.");
        finishWithError(std::move(error), temporary);
        return;
    }

    // The HTTP status is deliberately not examined: an error page is a file like any other, and the
    // receiver's digest check rejects it.
    {
        std::lock_guard lock(self->mutex_);
        self->temporaryDownloadURL_ = temporary;
        self->handingOver_ = true;
    }
    if (self->completionHandler_) self->completionHandler_(Result(temporary));
    {
        std::lock_guard lock(self->mutex_);
        self->handingOver_ = false;
    }
    // Like the platform's own download location, the file is gone once the completion returned.
    fs::remove(temporary, ec);
}

}  // namespace zd
