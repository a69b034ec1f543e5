#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "shell/launch_request.h"

class QObject;

namespace zd {

class LocalSocketServer;

// One running copy of the program per user session. The copy that holds an advisory lock on
// "<name>.lock" is the running one and listens on the local socket "<name>.sock" beside it (both
// in $XDG_RUNTIME_DIR, which only the user can enter); every later start connects there, hands
// over its request and waits for the running copy to take it.
//
// Starts at the same moment cannot both become the running copy: only the lock's holder may
// remove a socket left by a crashed run and listen, and a start that finds the lock held but no
// socket yet waits for the holder to listen. The kernel drops the lock when its process ends,
// however it ends.
class SingleInstance {
public:
    static constexpr const char* kDefaultName = "com.zantiqdictation.ZantiqDictation";

    explicit SingleInstance(std::filesystem::path directory, std::string name = kDefaultName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The user's private runtime folder ($XDG_RUNTIME_DIR), or why there is none: the socket and
    // the lock never go anywhere another user could reach them.
    static std::expected<std::filesystem::path, std::string> defaultDirectory();

    enum class Outcome {
        running,     // this process is now the running copy: it holds the lock until it ends
        handedOver,  // the running copy took the request
        notRunning,  // nothing runs, and the request starts nothing (--quit, --cancel)
    };
    // Hands `request` to the running copy, or makes this process the running copy when there is
    // none. Waits up to `patience` for a copy that holds the lock to start listening, and a few
    // seconds for the running copy's answer. Fails with a message when the running copy does not
    // answer (saying why, where its state tells: stopped, say) or refuses the request. Blocking;
    // needs no Qt application, so a start that only hands over never connects to the display.
    std::expected<Outcome, std::string> claimOrHandOver(const LaunchRequest& request,
                                                        std::chrono::milliseconds patience = std::chrono::seconds(5));

    // The running copy only: listens for later starts and gives each request to `handler` on the
    // main thread once the starting process has been told it was taken. Idle or slow peers cannot
    // stop it listening (see LocalSocketServer). Main thread, with a Qt application.
    std::expected<void, std::string> listen(std::function<void(LaunchRequest)> handler);

    const std::filesystem::path& socketPath() const { return socketPath_; }
    const std::filesystem::path& lockPath() const { return lockPath_; }
    bool isRunningCopy() const { return lock_.has_value(); }

private:
    enum class HandOver { taken, noListener, refused, noAnswer };
    HandOver handOver(const LaunchRequest& request);
    bool tryLock();

    std::filesystem::path socketPath_;
    std::filesystem::path lockPath_;
    std::optional<FileLock> lock_;
    int silentPid_ = 0;  // the process that took the last hand-off's connection
    std::unique_ptr<QObject> receiver_;  // main thread: requests are delivered through its queue
    std::unique_ptr<LocalSocketServer> server_;
};

}  // namespace zd
