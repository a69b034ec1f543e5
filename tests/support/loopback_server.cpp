/*
 * An HTTP server on a loopback port, run by cpp-httplib on a thread of its own, that records every
 * request and answers from scripts the test sets. Each request is stored under the mutex before
 * its answer is chosen, so waitForRequests wakes as soon as it arrives. One-shot answers queued
 * per method and path go before a sticky answer, and anything unscripted gets a 404. stop() wakes
 * delayed handlers and joins the thread, and the destructor calls it.
 */
#include "support/loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zd::test {
namespace {

// Header names compare without case, so header("content-type") finds "Content-Type".
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> LoopbackRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (equalsIgnoringCase(k, name)) return v;
    }
    return std::nullopt;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        LoopbackRequest record;
        record.method = req.method;
        record.path = req.path;
        record.target = req.target;
        for (const auto& [k, v] : req.headers) {
            // cpp-httplib adds these itself; they were not sent by the client
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
            record.headers.emplace(k, v);
        }
        record.body = req.body;
        LoopbackResponse answer;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(record));
            answer = answerFor(req.method, req.path);
        }
        // Notified after the lock is released, so a thread in waitForRequests can take the lock at
        // once.
        changed_.notify_all();
        if (answer.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            // The delay ends early once stop() sets stopping_, so shutting down does not wait out
            // a long delay.
            changed_.wait_for(lock, answer.delay, [this] { return stopping_; });
        }
        res.status = answer.status;
        for (const auto& [k, v] : answer.headers) res.set_header(k, v);
        if (answer.dropMidBody) {
            auto body = std::make_shared<std::string>(answer.body);
            res.set_content_provider(body->size(), answer.contentType,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         // For a 10-byte body the first call writes bytes 0 to 4,
                                         // and the declared length of 10 is never reached.
                                         const size_t half = body->size() / 2;
                                         if (offset < half) sink.write(body->data() + offset, half - offset);
                                         return false;  // cuts the connection with the body half sent
                                     });
        } else {
            res.set_content(answer.body, answer.contentType);
        }
    };
    // ".*" matches every path, so each request reaches the handler and the scripts decide the
    // answer.
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    // The port is picked by the library from the free ones; a result of zero or less means binding
    // failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    // The socket already listens: connections made before the loop runs wait in its backlog.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::enqueue(const std::string& method, const std::string& path, LoopbackResponse response) {
    std::lock_guard lock(mutex_);
    queued_[{method, path}].push_back(std::move(response));
}

void LoopbackServer::always(const std::string& method, const std::string& path, LoopbackResponse response) {
    std::lock_guard lock(mutex_);
    sticky_[{method, path}] = std::move(response);
}

// Called with mutex_ held by the handler. Queued answers go first, oldest first; an emptied queue
// falls through to the sticky answer.
LoopbackResponse LoopbackServer::answerFor(const std::string& method, const std::string& path) {
    const auto key = std::make_pair(method, path);
    if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
        LoopbackResponse r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    if (auto s = sticky_.find(key); s != sticky_.end()) return s->second;
    LoopbackResponse missing;
    missing.status = 404;
    missing.contentType = "text/plain";
    missing.body = "no scripted answer for " + method + " " + path;
    return missing;
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

bool LoopbackServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // True when count requests have arrived within the timeout; requests received before the call
    // count too.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void LoopbackServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor after an explicit stop, returns here.
        if (stopping_) return;
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace zd::test
