#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zd::test {

// A program running beside a test (a clipboard manager, a load generator) in a process group of
// its own, with its output discarded; ended with its children (SIGTERM, then SIGKILL) when the
// object goes away.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // False when it could not be started or has ended.
    bool running() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace zd::test
