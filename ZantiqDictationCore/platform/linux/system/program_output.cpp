/*
 * Runs a program found through PATH and collects its standard output through a pipe. It polls
 * against a deadline, so a program that keeps its output open is killed instead of waited on for
 * good. The child is always reaped before returning. Output past about 64 KiB is read but dropped.
 */
#include "platform/linux/system/program_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

extern char** environ;

namespace zd {

std::optional<std::string> programOutput(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of other programs; the dup2 onto descriptor 1 gives the child
    // a copy without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close, or read would never see end of file while this process
    // held it open.
    writeEnd.reset();
    if (spawned != 0) return std::nullopt;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    bool timedOut = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{readEnd.get(), POLLIN, 0};
        // A timeout or an interrupted poll loops back to the deadline check.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        // Zero is end of file; an error also ends the reading.
        if (n <= 0) break;
        // Later chunks are still read but not kept, so the child never blocks on a full pipe. The
        // last kept chunk can push the text past 65536.
        if (text.size() < 65536) text.append(buffer, static_cast<size_t>(n));
    }
    // Closed before the wait, so a child that still writes gets an error on the pipe and cannot
    // block on it.
    readEnd.reset();
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    // Retried only on EINTR, so the child is reaped and leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout, a death by signal or a nonzero exit gives none, even when output was collected.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace zd
