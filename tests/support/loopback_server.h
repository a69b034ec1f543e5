#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace zd::test {

// One scripted answer of a LoopbackServer.
struct LoopbackResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};  // wait this long before answering
    bool dropMidBody = false;            // announce the whole body, send half, close the connection
};

// One request as the server received it.
struct LoopbackRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path with the query, as sent
    std::multimap<std::string, std::string> headers;  // names as sent; look up with header()
    std::string body;
    std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

// An HTTP server on 127.0.0.1 and a free port, for tests of real HTTP clients. Answers are
// scripted per method and path: each request takes the next queued answer; when the queue is
// empty the sticky answer set with always() is used, else 404 with a short text body. Every
// request is recorded. Thread-safe; stop() (or the destructor) ends delayed answers early.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const;  // "http://127.0.0.1:<port>"

    void enqueue(const std::string& method, const std::string& path, LoopbackResponse response);
    void always(const std::string& method, const std::string& path, LoopbackResponse response);

    std::vector<LoopbackRequest> requests() const;
    size_t requestCount() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void stop();

private:
    LoopbackResponse answerFor(const std::string& method, const std::string& path);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, std::deque<LoopbackResponse>> queued_;
    std::map<std::pair<std::string, std::string>, LoopbackResponse> sticky_;
    std::vector<LoopbackRequest> received_;
};

}  // namespace zd::test
