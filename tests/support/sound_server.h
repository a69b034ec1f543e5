#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/shell_command.h"

namespace zd::test {

// Tests that change the sound server's shared state (default input, volumes, loaded modules) take
// this lock, so that ctest -j never runs two of them at once.
class PulseStateLock {
public:
    PulseStateLock() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = std::string(runtime && *runtime ? runtime : "/tmp") + "/zd-pulse-state.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~PulseStateLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    PulseStateLock(const PulseStateLock&) = delete;
    PulseStateLock& operator=(const PulseStateLock&) = delete;

private:
    int fd_ = -1;
};

inline std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The pid of the process that serves PULSE_SERVER's socket (the CI services' own server, not
// another one of the same user), from the socket's peer credentials; 0 when there is none.
inline pid_t soundServerPid() {
    const std::string server = env("PULSE_SERVER", "");
    if (!server.starts_with("unix:")) return 0;
    const std::string path = server.substr(5);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
    ::close(fd);
    return known ? credentials.pid : 0;
}

}  // namespace zd::test
