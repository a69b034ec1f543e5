/*
 * Tracks whether a network path is usable by applying each path report from the platform monitor
 * on the main loop. It also serves callers who need the first answer: blocking waits, one-shot
 * closures and publisher subscriptions. Callers that cannot be answered yet wait as receivers in
 * pending_. markInitialized empties that list once, after either the first path or a timed-out
 * wait, and the caller then serves those receivers outside the lock. No callback handed to the
 * path monitor, the main loop or a Cancellable holds a strong reference to the monitor.
 */
#include "foundation/network_monitor.h"

#include <condition_variable>
#include <stdexcept>

namespace zd {

std::shared_ptr<NetworkMonitor> NetworkMonitor::create(std::shared_ptr<PathMonitor> pathMonitor,
                                                       std::shared_ptr<LoggerProtocol> logger) {
    // The check comes before construction, so a missing logger never leaves a half-built monitor
    // running.
    if (!logger) throw std::invalid_argument("NetworkMonitor needs a logger");
    std::shared_ptr<NetworkMonitor> monitor(new NetworkMonitor(std::move(pathMonitor), std::move(logger)));
    std::weak_ptr<NetworkMonitor> weak = monitor;
    // The handler is set before startMonitoring, so no path can arrive unhandled. It holds the
    // monitor weakly, and paths that arrive after the monitor is gone are dropped.
    monitor->monitor_->setUpdateHandler([weak](const NetworkPath& path) {
        if (auto self = weak.lock()) self->handlePath(path);
    });
    monitor->startMonitoring();
    return monitor;
}

NetworkMonitor::NetworkMonitor(std::shared_ptr<PathMonitor> pathMonitor, std::shared_ptr<LoggerProtocol> logger)
    : monitor_(std::move(pathMonitor)), logger_(std::move(logger)), queue_(TaskQueue::workerPool()) {}

// Cancelling stops further reports; a path block already posted to the main loop finds the weak
// reference expired and does nothing.
NetworkMonitor::~NetworkMonitor() { monitor_->cancel(); }

void NetworkMonitor::startMonitoring() { monitor_->start(queue_); }

void NetworkMonitor::stopMonitoring() { monitor_->cancel(); }

void NetworkMonitor::log(const std::string& message) {
    // The time-out line goes out at error level.
    logger_->error(message);
}

bool NetworkMonitor::isInitialized() const {
    std::lock_guard lock(lock_);
    return isInitialized_;
}

NetworkMonitor::ReceiverList NetworkMonitor::markInitialized() {
    std::lock_guard lock(lock_);
    // A second call returns an empty list, so each waiting receiver is served at most once, even
    // when a time-out and the first path race.
    if (isInitialized_) return {};
    isInitialized_ = true;
    return std::exchange(pending_, {});
}

void NetworkMonitor::serve(const ReceiverList& receivers, bool connected) {
    for (const auto& r : receivers) {
        // Either callback may be empty; the value always comes before the completion. This runs on
        // the caller's thread with lock_ not held.
        if (r->value) r->value(connected);
        if (r->completion) r->completion();
    }
}

void NetworkMonitor::handlePath(const NetworkPath& path) {
    std::weak_ptr<NetworkMonitor> weak = weak_from_this();
    // The path is applied on the main loop, so a wait made on the main loop before the first path
    // can only end by timing out.
    TaskQueue::mainLoop()->post([weak, path] {
        auto self = weak.lock();
        if (!self) return;
        const bool connected = path.status == NetworkPath::Status::satisfied;
        // Assigned only on a change, so a repeated status does not rewrite the value.
        if (self->isConnected.get() != connected) self->isConnected = connected;
        // Only the first path initialises; later ones only move isConnected.
        serve(self->markInitialized(), connected);
    });
}

Cancellable NetworkMonitor::addReceiver(std::shared_ptr<Receiver> receiver) {
    {
        std::lock_guard lock(lock_);
        // Not yet initialised: the receiver waits in pending_, and the returned Cancellable
        // removes it. Once markInitialized has taken it out, removing does nothing.
        if (!isInitialized_) {
            pending_.push_back(receiver);
            std::weak_ptr<NetworkMonitor> weak = weak_from_this();
            std::weak_ptr<Receiver> weakReceiver = receiver;
            return Cancellable([weak, weakReceiver] {
                auto self = weak.lock();
                auto r = weakReceiver.lock();
                if (!self || !r) return;
                std::lock_guard lock(self->lock_);
                self->pending_.remove(r);
            });
        }
    }
    // Already initialised: the receiver is served at once, on the calling thread, with the current
    // isConnected, and there is nothing to cancel.
    serve({receiver}, isConnected.get());
    return Cancellable();
}

bool NetworkMonitor::waitForInitialization(double timeout) {
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool value = false;
    };
    // The box is shared with the receiver because the receiver can still be served after this call
    // has timed out and returned.
    auto box = std::make_shared<Box>();
    auto receiver = std::make_shared<Receiver>();
    receiver->value = [box](bool connected) {
        std::lock_guard lock(box->mutex);
        box->value = connected;
    };
    receiver->completion = [box] {
        std::lock_guard lock(box->mutex);
        box->done = true;
        box->cv.notify_all();
    };
    {
        std::lock_guard lock(lock_);
        if (isInitialized_) return isConnected.get();
        pending_.push_back(receiver);  // registered under the same lock as the check
    }

    std::unique_lock wait(box->mutex);
    // A negative time-out is treated as zero. For example, -1 gives a deadline of now, so the call
    // goes straight to the time-out path unless the box is already done.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(std::max(0.0, timeout)));
    if (box->cv.wait_until(wait, deadline, [&] { return box->done; })) return box->value;
    wait.unlock();

    log("NetworkMonitor: Initialization timed out");
    // The platform monitor's current path supplies the answer on a time-out; isConnected itself is
    // left as it was.
    const bool connected = monitor_->currentPath().status == NetworkPath::Status::satisfied;
    // Everyone still waiting (closures, subscribers, other waits) gets this answer now rather
    // than never: the first path handled later finds the monitor initialised.
    auto waiting = markInitialized();
    // This wait's own receiver is dropped from the list because the call returns its answer
    // directly.
    waiting.remove(receiver);
    serve(waiting, connected);
    // A first path that arrived between the time-out and the mark already answered this wait.
    std::lock_guard lock(box->mutex);
    return box->done ? box->value : connected;
}

bool NetworkMonitor::isNetworkAvailable() { return waitForInitialization(5.0); }

void NetworkMonitor::executeWhenInitialized(std::function<void(bool)> closure) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(closure));
    std::weak_ptr<NetworkMonitor> weak = weak_from_this();
    {
        std::lock_guard lock(lock_);
        if (!isInitialized_) {
            // This receiver has no completion and is never handed back to the caller, so the
            // closure cannot be cancelled.
            auto receiver = std::make_shared<Receiver>();
            // Delivered on the main queue, whichever thread served the receiver.
            receiver->value = [shared](bool connected) { TaskQueue::mainLoop()->post([shared, connected] { (*shared)(connected); }); };
            pending_.push_back(receiver);
            return;
        }
    }
    // The state is read when the block runs; if the monitor is gone by then, the closure gets
    // false.
    TaskQueue::mainLoop()->post([weak, shared] {
        auto self = weak.lock();
        (*shared)(self ? self->isConnected.get() : false);  // the state when the block runs
    });
}

NetworkMonitor::InitializationPublisher NetworkMonitor::initializationPublisher() {
    InitializationPublisher publisher;
    // The publisher holds the monitor weakly, so keeping a publisher does not keep the monitor
    // alive.
    publisher.monitor_ = weak_from_this();
    return publisher;
}

Cancellable NetworkMonitor::InitializationPublisher::sink(std::function<void(bool)> receiveValue,
                                                          std::function<void()> receiveCompletion) const {
    auto monitor = monitor_.lock();
    // With the monitor gone, the subscriber gets its completion but no value.
    if (!monitor) {
        if (receiveCompletion) receiveCompletion();
        return Cancellable();
    }
    auto receiver = std::make_shared<Receiver>();
    receiver->value = std::move(receiveValue);
    receiver->completion = std::move(receiveCompletion);
    return monitor->addReceiver(std::move(receiver));
}

}  // namespace zd
