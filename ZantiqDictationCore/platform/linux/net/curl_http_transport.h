#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/http_transport.h"
#include "runtime/error.h"

namespace zd {

// libcurl behind HTTPTransport: one worker thread drives every transfer through a multi handle
// and hands each finished transfer to the serial delivery queue.
class CurlHTTPTransport final : public HTTPTransport {
public:
    explicit CurlHTTPTransport(std::string label);
    ~CurlHTTPTransport() override;

    void send(HTTPRequest request, HTTPCompletion completion) override;
    TaskQueuePtr deliveryQueue() const override { return deliveryQueue_; }

private:
    struct Transfer;
    void run();
    void startTransfer(std::unique_ptr<Transfer> transfer);
    void finishTransfer(Transfer* transfer, int curlCode);
    void failTransfer(std::unique_ptr<Transfer> transfer, Error error);

    TaskQueuePtr deliveryQueue_;
    void* multi_ = nullptr;  // CURLM*
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> pending_;
    bool stopping_ = false;
    std::set<Transfer*> active_;  // worker thread only
    std::thread worker_;
};

}  // namespace zd
