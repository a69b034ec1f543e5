// The local socket server's limits: a connection that never finishes its request is closed at its
// deadline, the oldest goes when the cap is reached, and neither stops it answering the next one.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "platform/local_socket_client.h"
#include "platform/local_socket_server.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

class LocalSocketServerTest : public ::testing::Test {
protected:
    void listen(LocalSocketServer::Limits limits) {
        auto made = LocalSocketServer::listen(
            path, "\n\n",
            [this](std::string_view request) -> LocalSocketServer::Reply {
                ++answered;
                return {request == "ping\n\n" ? "pong\n" : "refused\n", {}};
            },
            limits);
        ASSERT_TRUE(made) << made.error();
        server = std::move(*made);
    }

    // A peer that connects and sends `text`, then waits.
    UniqueFd connectPeer(std::string_view text = {}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        if (!text.empty()) {
            EXPECT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
        }
        return fd;
    }

    // Blocks until the server closes `fd`'s connection; what it sent before.
    static std::string readUntilClosed(const UniqueFd& fd) {
        std::string received;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof(buffer), 0)) > 0;) received.append(buffer, std::size_t(n));
        return received;
    }

    test::TempDir dir;
    std::filesystem::path path = dir.path() / "server.sock";
    std::atomic<int> answered{0};
    std::unique_ptr<LocalSocketServer> server;
};

TEST_F(LocalSocketServerTest, AnswersARequestThenRunsWhatFollows) {
    listen({});
    EXPECT_EQ(LocalSocketClient::exchange(path, "ping\n\n", 5s), "pong\n");
    EXPECT_EQ(LocalSocketClient::exchange(path, "what\n\n", 5s), "refused\n");
    EXPECT_EQ(answered, 2);
    // The socket is the user's alone, and goes with the server.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(LocalSocketClient::exchange(path, "ping\n\n", 5s).error(), LocalSocketClient::Failure::noListener);
}

// A peer that sent its request and went before the server got to it (a start that gave up
// waiting) has its request answered into nothing and not acted on; the next one is.
TEST_F(LocalSocketServerTest, ARequestWhosePeerIsGoneIsNotActedOn) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::atomic<bool> first{true};
    std::vector<std::string> acted;
    std::mutex actedMutex;
    auto made = LocalSocketServer::listen(
        path, "\n\n",
        [&](std::string_view request) -> LocalSocketServer::Reply {
            // The first request holds the server's thread until the gone peer has gone.
            if (first.exchange(false)) {
                holding.set_value();
                released.wait();
            }
            return {"ok\n", [&, text = std::string(request)] {
                        std::lock_guard lock(actedMutex);
                        acted.push_back(text);
                    }};
        },
        LocalSocketServer::Limits{});
    ASSERT_TRUE(made) << made.error();
    server = std::move(*made);

    const UniqueFd holder = connectPeer("hold\n\n");
    holding.get_future().wait();
    connectPeer("gone\n\n");  // sent whole, then closed while the server is busy
    release.set_value();
    EXPECT_EQ(readUntilClosed(holder), "ok\n");
    EXPECT_EQ(LocalSocketClient::exchange(path, "next\n\n", 5s), "ok\n");
    server.reset();  // its thread has run every action
    EXPECT_EQ(acted, (std::vector<std::string>{"hold\n\n", "next\n\n"}));
}

TEST_F(LocalSocketServerTest, ASlowPeerIsClosedAtItsDeadlineAndOneTooManyClosesTheOldest) {
    listen({.maxConnections = 2, .requestDeadline = 300ms, .maxRequestBytes = 64});
    // Unfinished, then too long: both closed without an answer.
    const UniqueFd slow = connectPeer("pi");
    EXPECT_EQ(readUntilClosed(slow), "");
    const UniqueFd talkative = connectPeer(std::string(100, 'x'));
    EXPECT_EQ(readUntilClosed(talkative), "");

    // Long deadlines now: only the cap can close the first peer.
    server.reset();
    listen({.maxConnections = 2, .requestDeadline = 1h, .maxRequestBytes = 64});
    const UniqueFd first = connectPeer();
    const UniqueFd second = connectPeer();
    const UniqueFd third = connectPeer();
    EXPECT_EQ(readUntilClosed(first), "");
    EXPECT_EQ(LocalSocketClient::exchange(path, "ping\n\n", 5s), "pong\n");
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace zd
