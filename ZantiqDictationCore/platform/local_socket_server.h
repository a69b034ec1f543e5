#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace zd {

// A listener on a UNIX stream socket that only its own user may use: it reads one request a
// connection (up to a terminator), answers it and closes the connection.
//
// It keeps listening whatever its peers do: at most `maxConnections` are open at once (a new one
// closes the oldest), each has `requestDeadline` for its whole request, one that sends more than
// `maxRequestBytes` is closed, and a process out of descriptors at accept time drops its oldest
// connection or waits a moment instead of giving the socket up. Connections of other users are
// closed unread.
//
// The socket file is made user-only before it appears under its name (an earlier file there is
// replaced: only a caller that owns the name, e.g. holds a lock beside it, may listen) and is
// removed when the server goes, if it is still the server's. The handler runs on the server's
// own thread; the destructor stops that thread and may be called from any other.
class LocalSocketServer {
public:
    struct Limits {
        std::size_t maxConnections = 32;
        std::chrono::milliseconds requestDeadline = std::chrono::seconds(5);
        std::size_t maxRequestBytes = 64 * 1024;
    };
    struct Reply {
        std::string text;                // sent back before the connection is closed
        // Then run on the server's thread (may be empty); not run when the peer was gone already.
        std::function<void()> afterSent;
    };
    // Gets the request, terminator included.
    using Handler = std::function<Reply(std::string_view request)>;

    static std::expected<std::unique_ptr<LocalSocketServer>, std::string> listen(const std::filesystem::path& path,
                                                                                 std::string terminator, Handler handler,
                                                                                 Limits limits);
    static std::expected<std::unique_ptr<LocalSocketServer>, std::string> listen(const std::filesystem::path& path,
                                                                                 std::string terminator, Handler handler) {
        return listen(path, std::move(terminator), std::move(handler), Limits{});
    }

    ~LocalSocketServer();
    LocalSocketServer(const LocalSocketServer&) = delete;
    LocalSocketServer& operator=(const LocalSocketServer&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    struct Connection;
    LocalSocketServer(std::filesystem::path path, UniqueFd listener, UniqueFd wake, std::string terminator,
                      Handler handler, Limits limits);
    void run(std::stop_token stop);

    std::filesystem::path path_;
    UniqueFd listener_;
    UniqueFd wake_;  // an eventfd that ends run()
    std::string terminator_;
    Handler handler_;
    Limits limits_;
    unsigned long long inode_ = 0;  // of the socket file this server made
    std::jthread thread_;
};

}  // namespace zd
