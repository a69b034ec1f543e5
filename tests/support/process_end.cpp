#include "support/process_end.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "support/wait.h"

namespace zd::test {

int endedStatus(pid_t pid) {
    if (pid <= 0) return -1;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
        return -1;
    // As waitpid would give it.
    if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
    return info.si_status | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}

int endProcess(pid_t pid, std::chrono::milliseconds grace, bool group) {
    if (pid <= 0) return -1;
    // Its grace is waited out even when a watched process has ended (this one, often).
    UnwatchedWaits unwatchedHere;
    const pid_t target = group ? -pid : pid;
    int status = -1;
    bool reaped = false;
    auto ended = [&] {
        if (reaped) return true;
        const pid_t answer = ::waitpid(pid, &status, WNOHANG);
        // Not our child (a shell's, or reaped elsewhere): ended once it is gone.
        reaped = answer == pid || (answer < 0 && errno == ECHILD && ::kill(pid, 0) != 0);
        return reaped;
    };
    if (grace.count() > 0) ::kill(target, SIGTERM);
    if (grace.count() > 0 && waitUntil(ended, grace)) {
        if (group) ::kill(target, SIGKILL);  // what the leader left behind
        return status;
    }
    if (ended()) return status;
    ::kill(target, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == ECHILD) {
            waitUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10));
            return -1;
        }
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace zd::test
