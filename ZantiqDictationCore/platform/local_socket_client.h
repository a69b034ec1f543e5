#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace zd {

// The other end of a LocalSocketServer: sends one request and reads the answer line. Blocking,
// bounded by a deadline; any thread.
class LocalSocketClient {
public:
    enum class Failure {
        noListener,  // nothing listens there, or it closed without answering (it is quitting)
        noAnswer,    // it took the connection but did not answer in time
    };
    // Connects to `path`, sends `request` and returns what came back up to and including the
    // first line break (or all of it when the server closed first). `listenerPid`, when given, is
    // set to the process that listens there once connected (0 before), so that a missing answer
    // can be put down to that process.
    static std::expected<std::string, Failure> exchange(const std::filesystem::path& path, const std::string& request,
                                                        std::chrono::milliseconds timeout, int* listenerPid = nullptr);
};

}  // namespace zd
