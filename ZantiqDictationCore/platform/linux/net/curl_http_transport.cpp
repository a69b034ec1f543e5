/*
 * Runs every HTTP request of one transport on a single worker thread through a libcurl multi
 * handle, and delivers each result on a serial task queue. send only queues a Transfer under the
 * mutex and wakes the worker. run moves queued transfers into the multi handle with startTransfer,
 * drives them, and passes each finished one to finishTransfer. finishTransfer turns it into data
 * and a response or an error and posts the caller's completion. A transfer belongs to pending_
 * until it starts, then to the worker through active_ until it finishes, and the destructor stops
 * the worker, which ends whatever is left as cancelled.
 */
#include "platform/linux/net/curl_http_transport.h"
#include "platform/local_sockets.h"
#include "runtime/network_error.h"

#include <pthread.h>

#include <limits>

#include <curl/curl.h>

#include <cctype>
#include <map>

namespace zd {

namespace {

// One process-wide flag, so any number of transport instances initialise libcurl once.
std::once_flag curlInit;

// The codes the program names are libcurl's own.
constexpr bool sameCode(NetworkError::Code named, CURLcode curl) {
    // NetworkError codes are cast straight from CURLcode, so these checks fail the build if any
    // named code stops matching libcurl's number.
    return static_cast<int>(named) == static_cast<int>(curl);
}
static_assert(sameCode(NetworkError::unsupportedProtocol, CURLE_UNSUPPORTED_PROTOCOL));
static_assert(sameCode(NetworkError::failedInit, CURLE_FAILED_INIT));
static_assert(sameCode(NetworkError::urlMalformat, CURLE_URL_MALFORMAT));
static_assert(sameCode(NetworkError::couldntResolveProxy, CURLE_COULDNT_RESOLVE_PROXY));
static_assert(sameCode(NetworkError::couldntResolveHost, CURLE_COULDNT_RESOLVE_HOST));
static_assert(sameCode(NetworkError::couldntConnect, CURLE_COULDNT_CONNECT));
static_assert(sameCode(NetworkError::weirdServerReply, CURLE_WEIRD_SERVER_REPLY));
static_assert(sameCode(NetworkError::http2, CURLE_HTTP2));
static_assert(sameCode(NetworkError::partialFile, CURLE_PARTIAL_FILE));
static_assert(sameCode(NetworkError::writeError, CURLE_WRITE_ERROR));
static_assert(sameCode(NetworkError::operationTimedOut, CURLE_OPERATION_TIMEDOUT));
static_assert(sameCode(NetworkError::sslConnectError, CURLE_SSL_CONNECT_ERROR));
static_assert(sameCode(NetworkError::abortedByCallback, CURLE_ABORTED_BY_CALLBACK));
static_assert(sameCode(NetworkError::tooManyRedirects, CURLE_TOO_MANY_REDIRECTS));
static_assert(sameCode(NetworkError::gotNothing, CURLE_GOT_NOTHING));
static_assert(sameCode(NetworkError::sendError, CURLE_SEND_ERROR));
static_assert(sameCode(NetworkError::recvError, CURLE_RECV_ERROR));
static_assert(sameCode(NetworkError::sslCertProblem, CURLE_SSL_CERTPROBLEM));
static_assert(sameCode(NetworkError::sslCipher, CURLE_SSL_CIPHER));
static_assert(sameCode(NetworkError::peerFailedVerification, CURLE_PEER_FAILED_VERIFICATION));
static_assert(sameCode(NetworkError::sslCacertBadFile, CURLE_SSL_CACERT_BADFILE));
static_assert(sameCode(NetworkError::http2Stream, CURLE_HTTP2_STREAM));
static_assert(static_cast<int>(NetworkError::notConnected) > static_cast<int>(CURL_LAST),
              "the transport's own codes stay above libcurl's");

// libcurl's code, with the text for the user.
NetworkError networkErrorFor(CURLcode code, const char* detail) {
    // Every error keeps libcurl's number as its code; only the text differs by case.
    auto make = [&](const char* text) { return NetworkError{static_cast<NetworkError::Code>(code), text}; };
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return make("The request timed out.");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return make("A server with the specified hostname could not be found.");
        case CURLE_COULDNT_CONNECT: return make("Could not connect to the server.");
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return make("The network connection was lost.");
        case CURLE_URL_MALFORMAT: return make("unsupported URL");
        case CURLE_UNSUPPORTED_PROTOCOL: return make("unsupported URL");
        case CURLE_TOO_MANY_REDIRECTS: return make("too many HTTP redirects");
        case CURLE_WEIRD_SERVER_REPLY: return make("cannot parse response");
        case CURLE_ABORTED_BY_CALLBACK: return make("cancelled");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return make("An SSL error has occurred and a secure connection to the server cannot be made.");
        default: break;
    }
    // An unlisted code uses the text in curl's error buffer when there is any, otherwise libcurl's
    // generic description.
    return make(detail && *detail ? detail : curl_easy_strerror(code));
}

}  // namespace

// One request in flight: it owns its easy handle and header list, collects body and headers
// through the callbacks, and its address is stored as the handle's private pointer so the worker
// can find it again.
struct CurlHTTPTransport::Transfer {
    HTTPRequest request;
    HTTPCompletion completion;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // The response body as received; while empty, it also serves as the upload body of a
    // body-carrying method given no body.
    std::string received;
    HTTPResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Set by onBody when the cap is crossed, so finishTransfer can report answerTooLarge instead
    // of a plain write error.
    bool tooLarge = false;
    // Non-empty only for local-service URLs; finishTransfer uses it to tell a local service that
    // is not answering from other connect failures.
    std::string socketPath;

    // Runs whenever the unique_ptr owning the transfer is dropped, so every way out of a transfer
    // frees its libcurl resources.
    ~Transfer() {
        if (headerList) curl_slist_free_all(headerList);
        if (easy) curl_easy_cleanup(easy);
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const auto& limit = transfer->request.maxResponseBytes;
        // With no limit the body is unbounded; with a limit of 1000 and 800 bytes held, a 300-byte
        // chunk is refused whole.
        if (limit && transfer->received.size() + size * count > *limit) {
            transfer->tooLarge = true;
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
        transfer->received.append(data, size * count);
        return size * count;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        // Each call carries one header line, including the status line and the blank line that
        // ends the block.
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // rfind at position 0 is a prefix test for "HTTP/".
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line (after a redirect or a 100 Continue) starts a new header block.
            transfer->response.headers = HTTPHeaders();
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            // The value is everything after the first colon with leading spaces and tabs removed;
            // a line without a colon, such as the blank end line, sets nothing.
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            transfer->response.headers.set(line.substr(0, colon), value);
        }
        // Always accepts the whole line, so header handling never aborts a transfer.
        return size * count;
    }
};

std::shared_ptr<HTTPTransport> HTTPTransport::makeDefault(std::string label) {
    return std::make_shared<CurlHTTPTransport>(std::move(label));
}

// The multi handle exists before the worker starts, and the worker runs until the destructor stops
// it; label names the delivery queue.
CurlHTTPTransport::CurlHTTPTransport(std::string label) : deliveryQueue_(TaskQueue::serial(std::move(label))) {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    worker_ = std::thread([this] {
        // Linux allows a thread name of at most 15 characters, which "zd-http" fits.
        pthread_setname_np(pthread_self(), "zd-http");
        run();
    });
}

CurlHTTPTransport::~CurlHTTPTransport() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the same mutex that run reads it under, and the wakeup breaks
        // curl_multi_poll so the worker sees it at once.
        stopping_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    if (worker_.joinable()) worker_.join();
    // The multi handle is cleaned up only after the join, since the worker uses it until run
    // returns.
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
    // Released from inside one of its own completions: let the queue go once that task is done.
    if (deliveryQueue_->isCurrent()) TaskQueue::workerPool()->post([queue = std::move(deliveryQueue_)] {});
}

// Callable from any thread: it only queues the transfer and wakes the worker, which does all
// libcurl work, and the completion is posted later to the delivery queue, never called inside
// send.
void CurlHTTPTransport::send(HTTPRequest request, HTTPCompletion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Worker thread only. A transfer leaves here in one of three ways: through failTransfer on a bad
// local route, through finishTransfer if the multi handle refuses it, or into active_ until
// libcurl reports it done.
void CurlHTTPTransport::startTransfer(std::unique_ptr<Transfer> transfer) {
    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    const HTTPRequest& request = transfer->request;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    if (auto route = LocalSockets::route(request.url)) {
        if (!*route) {
            curl_easy_cleanup(easy);
            transfer->easy = nullptr;
            // The handle is freed and cleared first, so Transfer's destructor does not clean it up
            // a second time.
            failTransfer(std::move(transfer), route->error());
            return;
        }
        // The user's own service, on its socket alone: what it answers is handed back as it came.
        transfer->socketPath = route->value().string();
        curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, transfer->socketPath.c_str());
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty string makes libcurl offer every encoding it supports and decode the body, so
    // received holds the decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // 30 seconds becomes 30000 ms; 0 means libcurl applies no overall limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
    // The method is sent exactly as given; HEAD also needs NOBODY so libcurl does not wait for a
    // body.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    // POST, PUT and PATCH send a body even when none is given, so an empty POST still goes out
    // with a length of zero.
    const bool sendsBody = request.body.has_value() || request.method == "POST" || request.method == "PUT" ||
                           request.method == "PATCH";
    if (sendsBody) {
        const std::string& body = request.body ? *request.body : transfer->received;  // empty
        // The explicit size sends the body whole, zero bytes included; libcurl reads from this
        // pointer without copying, and the body stays valid because it lives in the transfer until
        // the transfer finishes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
    for (const auto& [name, value] : request.headers.fields()) {
        // "Name;" sends a field with an empty value; "Name: value" any other.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append returns the list's head, which must be stored back; the list is freed
        // with the transfer.
        transfer->headerList = curl_slist_append(transfer->headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no form content type that the caller did not set.
    transfer->headerList = curl_slist_append(transfer->headerList, "Expect:");
    if (sendsBody && !request.headers.get("Content-Type"))
        transfer->headerList = curl_slist_append(transfer->headerList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    // The private pointer is how run turns libcurl's done message back into this Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
        // finishTransfer takes ownership from the released pointer and reports CURLE_FAILED_INIT
        // through the usual error path.
        finishTransfer(transfer.release(), CURLE_FAILED_INIT);
        return;
    }
    active_.insert(transfer.release());  // owned by the worker until it finishes
}

// Reports an error that came up before libcurl started, with no data and no response, and posts it
// so the completion runs on the delivery queue like every other result.
void CurlHTTPTransport::failTransfer(std::unique_ptr<Transfer> transfer, Error error) {
    auto completion = std::move(transfer->completion);
    deliveryQueue_->post([completion = std::move(completion), error = std::move(error)]() mutable {
        completion(std::nullopt, std::nullopt, std::move(error));
    });
}

void CurlHTTPTransport::finishTransfer(Transfer* raw, int curlCode) {
    // Ownership returns to this unique_ptr, so the transfer and its handle are freed when the
    // function ends, after the handle has left the multi handle.
    std::unique_ptr<Transfer> transfer(raw);
    active_.erase(raw);
    // The handle leaves the multi handle before Transfer's destructor cleans it up.
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer->easy);
    std::optional<std::string> data;
    std::optional<HTTPResponse> response;
    std::optional<Error> error;
    if (curlCode == CURLE_OK) {
        long status = 0;
        // The status is that of the last response after any redirects, and onHeader has already
        // kept only that response's headers.
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        char* effective = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
        transfer->response.statusCode = static_cast<int>(status);
        // The effective URL is the one reached after redirects; if libcurl gives none, the
        // request's URL stands.
        transfer->response.url = effective ? effective : transfer->request.url;
        data = std::move(transfer->received);
        response = std::move(transfer->response);
    } else if (transfer->tooLarge) {
        // Checked before the code's own text, because a refused chunk ends the transfer with
        // CURLE_WRITE_ERROR, which would otherwise read as a generic write failure.
        error = Error(NetworkError{NetworkError::answerTooLarge, "The answer is larger than allowed."});
    } else if (curlCode == CURLE_COULDNT_CONNECT && !transfer->socketPath.empty()) {
        // A socket left behind by the user's own service that ended: told like a missing one,
        // with the socket and the command that starts the service.
        auto down = LocalSockets::notAnswering(transfer->request.url);
        // If LocalSockets has nothing more specific for this URL, the usual connect-failure text
        // applies.
        error = down ? *down : Error(networkErrorFor(static_cast<CURLcode>(curlCode), transfer->errorBuffer));
    } else {
        error = Error(networkErrorFor(static_cast<CURLcode>(curlCode), transfer->errorBuffer));
    }
    auto completion = std::move(transfer->completion);
    // On success the completion gets data and response with no error; on failure it gets only the
    // error.
    deliveryQueue_->post([completion = std::move(completion), data = std::move(data), response = std::move(response),
                           error = std::move(error)]() mutable {
        completion(std::move(data), std::move(response), std::move(error));
    });
}

// Each round takes the queued transfers under the lock and starts them outside it, then lets
// libcurl move data and finishes every completed transfer. The worker then sleeps in
// curl_multi_poll until there is activity, a timeout, or a wakeup from send or the destructor.
void CurlHTTPTransport::run() {
    auto* multi = static_cast<CURLM*>(multi_);
    while (true) {
        std::deque<std::unique_ptr<Transfer>> starting;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Swapping empties pending_ in one step, so the lock is held only briefly and
            // startTransfer and the libcurl calls run unlocked.
            starting.swap(pending_);
        }
        for (auto& transfer : starting) startTransfer(std::move(transfer));
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            // Only CURLMSG_DONE means a transfer ended, and data.result then holds its CURLcode.
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            finishTransfer(transfer, message->data.result);
        }
        // Idle, the worker sleeps until send() or the destructor wakes it: no periodic wake-up.
        // While transfers run, libcurl shortens the wait to its own next timeout.
        curl_multi_poll(multi, nullptr, 0, active_.empty() ? std::numeric_limits<int>::max() : 1000, nullptr);
    }
    // Shutting down: every transfer still under way ends as cancelled.
    std::deque<std::unique_ptr<Transfer>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(pending_);
    }
    // Requests queued after the last round are still started, so they too reach finishTransfer and
    // end as cancelled.
    for (auto& transfer : left) startTransfer(std::move(transfer));
    // A copy, since finishTransfer erases from active_ while this loop walks it.
    auto active = active_;
    for (Transfer* transfer : active) finishTransfer(transfer, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace zd
