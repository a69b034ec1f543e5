#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace zd {

// One connection to sway's IPC socket (SWAYSOCK): i3's framing of "i3-ipc", the payload length
// and the message type, each length and type a native 32-bit integer, then a JSON payload.
// Blocking; one thread at a time. Made with a deadline, every call (the connection included) ends
// by it, answered or not: sway may be stopped or busy. Without one, a call waits as long as sway
// takes (the listener of its events).
class SwayIpc {
public:
    enum : uint32_t { runCommand = 0, subscribe = 2, getOutputs = 3, getTree = 4, getVersion = 7, getConfig = 9, getBindingState = 12, getInputs = 100 };
    static constexpr uint32_t eventBit = 0x80000000u;
    static constexpr uint32_t workspaceEvent = eventBit | 0;
    static constexpr uint32_t bindingEvent = eventBit | 5;
    static constexpr uint32_t inputEvent = eventBit | 0x15;

    struct Message {
        uint32_t type = 0;
        std::string payload;
    };

    using Clock = std::chrono::steady_clock;

    explicit SwayIpc(std::string socketPath, std::optional<Clock::time_point> deadline = std::nullopt);
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    bool connected() const { return fd_.valid(); }
    // Sends a message and returns the reply to it (events that come first are skipped).
    std::optional<std::string> request(uint32_t type, const std::string& payload);
    // The next message from the compositor; none once the connection is closed or shut down.
    std::optional<Message> read();
    // Makes a read() that waits on another thread return none.
    void shutdown();

    // The "success" of every reply to a RUN_COMMAND. Replies are the compositor's: any other shape
    // or type than sway's reads as a failure.
    static bool commandsSucceeded(const std::string& reply);
    // The "success" of a reply that is one object (SUBSCRIBE).
    static bool succeeded(const std::string& reply);

private:
    bool send(uint32_t type, const std::string& payload);
    bool readExactly(char* out, size_t size);
    // Waits until the socket is ready for `events`; false once the deadline has passed.
    bool ready(short events);

    UniqueFd fd_;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace zd
