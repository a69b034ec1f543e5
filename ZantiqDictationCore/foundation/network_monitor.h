#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "foundation/logger_protocol.h"
#include "platform/path_monitor.h"
#include "runtime/cancellable.h"
#include "runtime/observable_value.h"

namespace zd {

// Whether the machine has a usable network path, with the moment right after launch handled:
// callers can wait for the first report (with a time-out), have a closure run when it arrives, or
// subscribe to it. Initialised = the first path was applied, or a wait timed out; it never goes
// back. The initialised check and the registration of a receiver happen under one lock, so a
// first report can never slip between them, and a time-out serves every receiver still waiting
// with the path as it is then.
class NetworkMonitor : public std::enable_shared_from_this<NetworkMonitor> {
public:
    // The first value then completion, once: from the first path, or at once when initialised.
    class InitializationPublisher {
    public:
        Cancellable sink(std::function<void(bool)> receiveValue, std::function<void()> receiveCompletion = {}) const;

    private:
        friend class NetworkMonitor;
        std::weak_ptr<NetworkMonitor> monitor_;
    };

    // Starts `pathMonitor` on the global background queue; its time-out line goes to `logger`,
    // which is required (std::invalid_argument without it).
    static std::shared_ptr<NetworkMonitor> create(std::shared_ptr<PathMonitor> pathMonitor,
                                                  std::shared_ptr<LoggerProtocol> logger);
    ~NetworkMonitor();

    void startMonitoring();
    void stopMonitoring();

    // Blocks until the first path was applied or `timeout` seconds passed; true when connected.
    // Never call it on the main queue before the first path: the path is applied there.
    bool waitForInitialization(double timeout);
    // waitForInitialization(5).
    bool isNetworkAvailable();
    // Runs `closure` once on the main queue with the connection state: soon when initialised,
    // else when the first path arrives (or a wait times out).
    void executeWhenInitialized(std::function<void(bool)> closure);
    InitializationPublisher initializationPublisher();

    bool isInitialized() const;

    // True exactly when the last path applied was satisfied. Written only on the main queue.
    ObservableValue<bool> isConnected{false};

private:
    struct Receiver {
        std::function<void(bool)> value;
        std::function<void()> completion;
    };
    using ReceiverList = std::list<std::shared_ptr<Receiver>>;

    NetworkMonitor(std::shared_ptr<PathMonitor> pathMonitor, std::shared_ptr<LoggerProtocol> logger);
    void handlePath(const NetworkPath& path);
    // Marks the monitor initialised and hands back the receivers that were waiting.
    ReceiverList markInitialized();
    static void serve(const ReceiverList& receivers, bool connected);
    Cancellable addReceiver(std::shared_ptr<Receiver> receiver);
    void log(const std::string& message);

    std::shared_ptr<PathMonitor> monitor_;
    std::shared_ptr<LoggerProtocol> logger_;
    TaskQueuePtr queue_;
    mutable std::mutex lock_;
    bool isInitialized_ = false;
    ReceiverList pending_;
};

}  // namespace zd
