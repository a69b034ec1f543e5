#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task_queue.h"
#include "runtime/error.h"

namespace zd {

// Header fields whose names compare without regard to case; setting a field replaces any field
// of the same name.
class HTTPHeaders {
public:
    void set(const std::string& name, std::string value);
    void remove(const std::string& name);
    std::optional<std::string> get(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    bool operator==(const HTTPHeaders&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    HTTPHeaders headers;
    std::optional<std::string> body;
    double timeoutSeconds = 60;
    // An answer whose body grows past this ends the transfer with dataLengthExceedsMaximum.
    std::optional<std::size_t> maxResponseBytes;
    // Redirects are followed unless this is false, which hands a 3xx answer back as it came.
    bool followRedirects = true;
};

struct HTTPResponse {
    int statusCode = 0;
    HTTPHeaders headers;
    std::string url;
};

// What a transfer ends with: an answer (data present, possibly zero bytes, with its response) or a
// transport error (a NetworkError with libcurl's code of the failure).
using HTTPCompletion =
    std::function<void(std::optional<std::string> data, std::optional<HTTPResponse> response, std::optional<Error> error)>;

// One body fetched into an open file, on the calling thread: http and https only, redirects
// followed (but not from a local socket), the HTTP status not examined (an error page is a file
// like any other).
struct HTTPFileFetch {
    std::string url;
    std::FILE* file = nullptr;  // written from its current position; the caller closes it
    // The longest wait for the connection and, once connected, without any data; the whole transfer.
    Duration idleLimit = std::chrono::seconds(60);
    Duration totalLimit = std::chrono::seconds(300);
    // A body that grows past this ends the transfer (tooLarge).
    std::int64_t maximumBytes = std::numeric_limits<std::int64_t>::max();
    // After each chunk written: the bytes written so far and the length the server announced
    // (-1 when it did not).
    std::function<void(std::int64_t written, std::int64_t expected)> onProgress;
    // Asked before each chunk and about once a second while nothing arrives: true ends the transfer.
    std::function<bool()> stopRequested;

    struct Result {
        bool stalled = false;        // nothing arrived for idleLimit
        bool tooLarge = false;       // the body grew past maximumBytes
        bool writeFailed = false;    // the file refused a chunk
        int writeErrno = 0;          // why
        std::int64_t expected = -1;  // the length the server announced, -1 when it did not
        // The transport's failure as a NetworkError (also for a stop, a stall, a body too large or a
        // refused write), or why a local socket's address cannot be reached; none when the whole
        // body arrived.
        std::optional<Error> error;
    };
};

// Sends HTTP requests. An address whose host LocalSockets serves goes to that UNIX socket only
// (never to the network, and never redirected elsewhere), or fails with the reason it cannot.
// Transfers run side by side; their completions run one at a time, in the
// order the answers arrive, on the transport's own serial queue (`deliveryQueue()`).
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    virtual void send(HTTPRequest request, HTTPCompletion completion) = 0;
    virtual TaskQueuePtr deliveryQueue() const = 0;

    // The platform's transport (libcurl), one per call; `label` names its delivery queue.
    static std::shared_ptr<HTTPTransport> makeDefault(std::string label);

    // `url` with its query replaced by `query` (an already encoded text), or removed without one;
    // none when `url` is not a URL. Any thread.
    static std::optional<std::string> replacingQuery(const std::string& url, const std::optional<std::string>& query);

    // Fetches `fetch.url` into `fetch.file` on the calling thread (downloads), the local sockets'
    // addresses included. See HTTPFileFetch.
    static HTTPFileFetch::Result fetchToFile(const HTTPFileFetch& fetch);
};

}  // namespace zd
