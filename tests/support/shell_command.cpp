/*
 * runCommand starts sh -c in a process group of its own with stdout on a pipe, reads the pipe
 * until EOF or the stretched deadline, then waits for the shell's exit in whatever time remains. A
 * command past the deadline is listed with ps, its whole group killed, and reported as a test
 * failure with status -1. run trims trailing blanks from the output.
 */
#include "support/shell_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "support/wait.h"

extern char** environ;

namespace zd::test {

CommandOutcome runCommand(const std::string& command, std::chrono::seconds limit) {
    using namespace std::chrono;
    const auto longest = stretched(limit);
    const auto deadline = steady_clock::now() + longest;
    CommandOutcome outcome;
    int pipefd[2];
    // O_CLOEXEC keeps both ends out of the child except the dup'd stdout, so EOF comes once the
    // command's processes all close stdout.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for: " << command;
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    // A process group of its own, ended whole at the limit: what the command started in the
    // background and still holds the pipe goes with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the group id the shell's pid, so kill(-shell) reaches the shell and every
    // descendant still in its group.
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t shell = -1;
    const int spawned =
        ::posix_spawn(&shell, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (spawned != 0) {
        ::close(pipefd[0]);
        ADD_FAILURE() << "cannot start sh for: " << command;
        return outcome;
    }
    auto left = [&] { return duration_cast<milliseconds>(deadline - steady_clock::now()).count(); };
    bool open = true;  // still, when the limit passes
    while (open && left() > 0) {
        pollfd readable{pipefd[0], POLLIN, 0};
        // poll waits at most 1 s or what remains; a timeout or interruption goes back to check the
        // deadline.
        if (::poll(&readable, 1, static_cast<int>(std::min<long long>(left(), 1000))) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
        if (n > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
        // n == 0 is EOF; EINTR keeps reading; any other error ends reading as if closed.
        open = n > 0 || (n < 0 && errno == EINTR);
    }
    ::close(pipefd[0]);
    // The shell may outlast its output (a command with its output sent elsewhere).
    int status = 0;
    bool ended = false;
    // WNOHANG with 10 ms sleeps keeps the wait within the deadline.
    while (!(ended = ::waitpid(shell, &status, WNOHANG) == shell) && left() > 0)
        std::this_thread::sleep_for(milliseconds(10));
    if (open || !ended) {
        // What was still running, and where in the kernel it waited.
        std::string running;
        // awk keeps the ps rows whose group id is the shell's pid, that is, its group.
        const std::string list = "ps -e -o pgid=,pid=,stat=,wchan:24=,args= | awk '$1 == " + std::to_string(shell) + "'";
        if (FILE* ps = ::popen(list.c_str(), "r")) {
            char buffer[512];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, ps)) running.append(buffer, n);
            ::pclose(ps);
        }
        ::kill(-shell, SIGKILL);
        // Reaps the killed shell unless it was reaped already.
        if (!ended) ::waitpid(shell, &status, 0);
        ADD_FAILURE() << "still running after " << duration_cast<seconds>(longest).count() << " s, ended: " << command
                      << "\n" << running;
        return outcome;
    }
    // Only a normal exit sets the status; a signal leaves -1.
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

std::string run(const std::string& command, std::chrono::seconds limit) {
    std::string out = runCommand(command, limit).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace zd::test
