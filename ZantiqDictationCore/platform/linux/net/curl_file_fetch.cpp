/*
 * Downloads one HTTP or HTTPS resource into a file the caller has already opened, and separately
 * rebuilds a URL with a new query. fetchToFile works on the calling thread with libcurl's easy
 * interface. It routes a local-service URL to its Unix socket and keeps a Fetch on its own stack.
 * The Fetch's write and transfer-info callbacks stream bytes to the file and enforce the size cap,
 * the stop request and the idle limit, recording why they stopped. After curl_easy_perform
 * returns, fetchToFile copies those flags into the result and turns any libcurl failure into a
 * NetworkError with text for the user.
 */
#include <curl/curl.h>

#include <cerrno>
#include <mutex>

#include "platform/http_transport.h"
#include "platform/local_sockets.h"
#include "runtime/network_error.h"

namespace zd {

namespace {

// Runs curl_global_init at most once per process, however many threads start fetches at the same
// time, and fetchToFile calls it before creating any handle.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error networkError(NetworkError::Code code, std::string message) {
    return Error(NetworkError{code, std::move(message)});
}

// The transport failure with libcurl's code, which callers classify (retry or not).
Error transportError(CURLcode code, long osErrno, const char* detail) {
    // The NetworkError code takes libcurl's number unchanged; the transport's static_asserts keep
    // the named codes equal to libcurl's, so callers can classify by either.
    const auto curlCode = static_cast<NetworkError::Code>(code);
    // The detail from curl's error buffer is appended in parentheses only when it holds text, so a
    // null or empty detail leaves the message ending at its sentence.
    const std::string extra = detail && *detail ? std::string(" (") + detail + ")" : std::string();
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return networkError(curlCode, "A server with the specified hostname could not be found." + extra);
    case CURLE_COULDNT_CONNECT:
        // A connect failure whose OS errno says the network is unreachable or down means no
        // network at all, so it gets notConnected, a code above libcurl's range, instead of
        // libcurl's connect code.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
            return networkError(NetworkError::notConnected, "The Internet connection appears to be offline." + extra);
        }
        return networkError(curlCode, "Could not connect to the server." + extra);
    case CURLE_OPERATION_TIMEDOUT:
        return networkError(curlCode, "The request timed out." + extra);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return networkError(curlCode, "The network connection was lost." + extra);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return networkError(curlCode, "unsupported URL" + extra);
    case CURLE_URL_MALFORMAT:
        return networkError(curlCode, "bad URL" + extra);
    case CURLE_TOO_MANY_REDIRECTS:
        return networkError(curlCode, "too many HTTP redirects" + extra);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return networkError(curlCode,
                        "An SSL error has occurred and a secure connection to the server cannot be made." + extra);
    case CURLE_WRITE_ERROR:
        return networkError(curlCode, "The downloaded file could not be written." + extra);
    case CURLE_WEIRD_SERVER_REPLY:
        return networkError(curlCode, "The server returned an invalid response." + extra);
    default:
        // Any code not listed keeps its number and uses libcurl's own description of it.
        return networkError(curlCode, std::string("An unknown error occurred: ") + curl_easy_strerror(code) + extra);
    }
}

// One running fetch: the handle, the caller's file and callbacks, and the counters of curl's
// callbacks. Lives on the calling thread's stack for the length of curl_easy_perform.
struct Fetch {
    // A reference to the caller's request, which is fetchToFile's argument and so outlives the
    // Fetch.
    const HTTPFileFetch& request;
    CURL* curl = nullptr;
    // Bytes written to the file so far; it is compared against maximumBytes before each chunk.
    std::int64_t written = 0;
    // The announced Content-Length, or -1 when the response gives none or libcurl cannot report
    // it.
    std::int64_t expected = -1;
    // This flag, writeFailed and stalled are set by the callbacks just before they abort, and tell
    // the caller why the transfer ended where libcurl's code alone would be generic.
    bool tooLarge = false;
    bool writeFailed = false;
    int writeErrno = 0;
    bool stalled = false;
    // Starts when the Fetch is built, so the idle limit also covers connecting and the wait for
    // the first byte.
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();

    // An unset stopRequested callback means the fetch is never stopped.
    bool stopRequested() const { return request.stopRequested && request.stopRequested(); }

    // Returning anything but the byte count makes libcurl end the transfer with CURLE_WRITE_ERROR;
    // each refusal below first records its reason.
    static size_t onWrite(char* data, size_t size, size_t count, void* context) {
        auto* fetch = static_cast<Fetch*>(context);
        const size_t bytes = size * count;
        if (fetch->stopRequested()) return 0;  // stops at once
        if (bytes == 0) return 0;
        // The cap is checked before writing, so the file never grows past maximumBytes: with 900
        // bytes written, a 200-byte chunk and a cap of 1000, nothing of the chunk is written and
        // tooLarge is set.
        if (fetch->written + static_cast<std::int64_t>(bytes) > fetch->request.maximumBytes) {
            fetch->tooLarge = true;
            return 0;
        }
        curl_off_t expected = -1;
        // Read again on each chunk, so it reflects the response that is delivering the body.
        if (curl_easy_getinfo(fetch->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) != CURLE_OK) expected = -1;
        fetch->expected = static_cast<std::int64_t>(expected);
        if (std::fwrite(data, 1, bytes, fetch->request.file) != bytes) {
            fetch->writeFailed = true;
            // errno is captured right after the failed fwrite, before any other call can change
            // it.
            fetch->writeErrno = errno;
            return 0;
        }
        fetch->written += static_cast<std::int64_t>(bytes);
        // Only real data resets the idle clock that onTransferInfo measures stalls against.
        fetch->lastData = std::chrono::steady_clock::now();
        // The progress callback runs on the fetching thread, inside libcurl's write callback.
        if (fetch->request.onProgress) fetch->request.onProgress(fetch->written, fetch->expected);
        return bytes;
    }

    // Called about once a second even while nothing arrives, so a stop ends a stalled transfer,
    // and a transfer that has received nothing for the idle limit ends as stalled. (curl's own
    // low-speed check averages over several seconds and misses a stall that follows a burst.)
    static int onTransferInfo(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* fetch = static_cast<Fetch*>(context);
        // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
        if (fetch->stopRequested()) return 1;
        // With an idle limit of 30 seconds and the last chunk 31 seconds ago, the fetch ends as
        // stalled even if earlier data came fast.
        if (std::chrono::steady_clock::now() - fetch->lastData > fetch->request.idleLimit) {
            fetch->stalled = true;
            return 1;
        }
        return 0;
    }
};

// Truncates to whole milliseconds, the unit of libcurl's _MS options; a duration under 1 ms
// becomes 0, which for CURLOPT_TIMEOUT_MS means no limit.
long milliseconds(Duration duration) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

// Blocks the calling thread for the whole transfer; the file stays the caller's, never closed
// here, and the result carries only flags, the expected size and any error.
HTTPFileFetch::Result HTTPTransport::fetchToFile(const HTTPFileFetch& request) {
    initCurlOnce();
    HTTPFileFetch::Result result;
    // A file the user's own service serves on its local socket comes from there alone.
    std::string socketPath;
    // route gives nothing for an ordinary URL; for a local-service URL it gives either the socket
    // path or an error, and an error ends the fetch before any handle exists.
    if (auto route = LocalSockets::route(request.url)) {
        if (!*route) {
            result.error = route->error();
            return result;
        }
        socketPath = route->value().string();
    }
    // The Fetch and errorBuffer live in this stack frame, and libcurl holds pointers to both until
    // curl_easy_perform returns.
    Fetch fetch{request};
    fetch.curl = curl_easy_init();
    if (!fetch.curl) {
        result.error = networkError(NetworkError::failedInit, "The download could not be set up.");
        return result;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    CURL* curl = fetch.curl;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Only HTTP and HTTPS are accepted, both for the first URL and for any redirect target.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, as it must when several threads
    // run transfers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "ZantiqDictation");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Fetch::onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetch);
    // Progress reporting must be on, or the transfer-info callback is never called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Fetch::onTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &fetch);
    // The idle limit is the longest wait without data; the total limit caps the whole transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.idleLimit));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(request.totalLimit));
    if (!socketPath.empty()) {
        // Through the Unix socket, redirects are switched off again, so the answer can only come
        // from that socket.
        curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socketPath.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    }

    const CURLcode code = curl_easy_perform(curl);
    long osErrno = 0;
    // The OS errno is read before cleanup frees the handle; transportError uses it to tell an
    // offline machine from a refused connection.
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_cleanup(curl);
    result.stalled = fetch.stalled;
    result.tooLarge = fetch.tooLarge;
    result.writeFailed = fetch.writeFailed;
    result.writeErrno = fetch.writeErrno;
    result.expected = fetch.expected;
    // A fetch that was too large, stalled, stopped or failed to write also has an error here, from
    // the callback's abort; the flags above say which case it was.
    if (code != CURLE_OK) result.error = transportError(code, osErrno, errorBuffer);
    return result;
}

std::optional<std::string> HTTPTransport::replacingQuery(const std::string& text, const std::optional<std::string>& query) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::optional<std::string> result;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_QUERY, query ? query->c_str() : nullptr, 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &full, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK && full) {
            result = full;
            // The string was allocated by libcurl, so it is freed with curl_free once it has been
            // copied.
            curl_free(full);
        }
    }
    curl_url_cleanup(url);
    return result;
}

}  // namespace zd
