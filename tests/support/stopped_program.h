#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>

#include "support/wait.h"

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

// Stops one thread of a child process, as a debugger does (PTRACE_SEIZE, PTRACE_INTERRUPT), while
// its other threads run on. A process-wide signal then goes to one of the others.
class StoppedThread {
public:
    StoppedThread(pid_t pid, pid_t tid) : pid_(pid), tid_(tid) {
        int status = 0;
        stopped_ = ::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0 &&
                   ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && ::waitpid(tid, &status, __WALL) == tid &&
                   WIFSTOPPED(status);
    }
    // Lets the thread go on, unless the process has ended.
    ~StoppedThread() {
        if (!ended_) ::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
    }
    StoppedThread(const StoppedThread&) = delete;
    StoppedThread& operator=(const StoppedThread&) = delete;

    bool stopped() const { return stopped_; }

    // Waits up to `limit` for the process to end, the thread still stopped, and reaps it: its wait
    // status. One that has not ended by then is killed: -1.
    int waitForTheProcessToEnd(std::chrono::milliseconds limit) {
        int status = -1;
        // The stopped thread's own reports (it stays stopped) are passed over.
        auto ended = [&] {
            int seen = 0;
            if (::waitpid(pid_, &seen, WNOHANG | __WALL) != pid_ || WIFSTOPPED(seen)) return false;
            status = seen;
            return true;
        };
        ended_ = waitUntil(ended, limit);
        if (ended_) return status;
        ::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, __WALL);
        ended_ = true;
        return -1;
    }

private:
    pid_t pid_;
    pid_t tid_;
    bool stopped_ = false;
    bool ended_ = false;
};

}  // namespace zd::test
