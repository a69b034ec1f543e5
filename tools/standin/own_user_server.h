#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>

namespace zd::standin {

// A cpp-httplib server that serves the processes of its own user only, and that no connection
// can hold for long without sending a request.
//
// The owner of each connection is asked before anything is read from it: the connecting
// socket's owner as the kernel lists it (a loopback TCP connection) or the peer's credentials (a
// UNIX socket). Another user's connection gets a short refusal, written without waiting, and is
// closed at once, so that any number of them leave the workers free for the server's own user.
// A connection of the user's own must deliver a whole request within `requestDeadline` of its
// first byte, and start one within the keep-alive time (set_keep_alive_timeout) of its accept or
// of the previous answer; otherwise it is closed (a request whose deadline passed gets its 400,
// and the connection ends with it).
//
// Connections wait to be accepted in a queue as long as the system allows (widenListenQueue(),
// after the socket is bound): another user's connections that reconnect as soon as they are
// refused cannot fill it, which would drop the user's own until the kernel tries again a second
// later.
//
// Thread-safe as httplib::Server is; the checks run on the worker that takes the connection.
class OwnUserServer : public httplib::Server {
public:
    static constexpr const char* kRefusal = "This stand-in serves only the user who runs it.";

    explicit OwnUserServer(std::chrono::milliseconds requestDeadline = std::chrono::seconds(10));

    // How many connections of other users were refused since the start.
    int refusedConnections() const { return refused_.load(); }
    // Lets the bound socket queue as many connections as the system allows; false when it is
    // not bound or the system refuses.
    bool widenListenQueue();

private:
    bool process_and_close_socket(socket_t sock) override;
    // Whether the peer of the connected `sock` runs as this process's user.
    static bool peerIsOwnUser(socket_t sock);
    // Serves the requests of one kept-alive connection; false when the last one failed.
    bool serve(socket_t sock);
    // Waits up to the keep-alive time for the next request's first byte (or the server's stop).
    bool nextRequestArrives(socket_t sock) const;

    std::chrono::milliseconds requestDeadline_;
    std::atomic<int> refused_{0};
};

}  // namespace zd::standin
