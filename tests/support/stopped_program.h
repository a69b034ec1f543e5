#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>

namespace zd::test {

// Stops a process (SIGSTOP) for as long as the holder lives and lets it go on (SIGCONT) when
// asked or when the test ends, however it ends. resume() may come from another thread (a watchdog
// that rescues a row which would otherwise hang on the stopped process).
class StoppedProgram {
public:
    explicit StoppedProgram(pid_t pid) : pid_(pid), stopped_(pid > 0 && ::kill(pid, SIGSTOP) == 0) {}
    ~StoppedProgram() { resume(); }
    StoppedProgram(const StoppedProgram&) = delete;
    StoppedProgram& operator=(const StoppedProgram&) = delete;

    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_.exchange(false)) ::kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
    std::atomic<bool> stopped_;
};

}  // namespace zd::test
