#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/dispatch_queue.h"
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
// transport error (a URLError with the URL-loading code of the failure).
using HTTPCompletion =
    std::function<void(std::optional<std::string> data, std::optional<HTTPResponse> response, std::optional<Error> error)>;

// Sends HTTP requests. An address whose host LocalSockets serves goes to that UNIX socket only
// (never to the network, and never redirected elsewhere), or fails with the reason it cannot.
// Transfers run side by side; their completions run one at a time, in the
// order the answers arrive, on the transport's own serial queue (`deliveryQueue()`).
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    virtual void send(HTTPRequest request, HTTPCompletion completion) = 0;
    virtual DispatchQueuePtr deliveryQueue() const = 0;

    // The platform's transport (libcurl), one per call; `label` names its delivery queue.
    static std::shared_ptr<HTTPTransport> makeDefault(std::string label);
};

}  // namespace zd
