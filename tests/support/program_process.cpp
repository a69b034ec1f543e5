/*
 * Starts test programs with posix_spawn and reads their wait statuses. The child gets this
 * process's environment, minus any name that ProgramStart replaces or unsets, with the
 * replacements appended, and its standard error is opened on the log file.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string_view>

extern char** environ;

namespace zd::test {

pid_t spawnProgram(const std::vector<std::string>& argv, const ProgramStart& start) {
    if (argv.empty()) return -1;
    auto replaced = [&](std::string_view entry) {
        // Keeps the name with its '=', so "PATH=/bin" gives "PATH=" and does not match a "PATHX="
        // entry.
        const auto name = entry.substr(0, entry.find('=') + 1);  // "NAME="
        for (const auto& set : start.environment)
            if (std::string_view(set).starts_with(name)) return true;
        for (const auto& gone : start.unset)
            if (name == gone + "=") return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    env.insert(env.end(), start.environment.begin(), start.environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // These are copied because argv and envp need non-const char pointers that stay alive until
    // the spawn call.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int flags = O_WRONLY | O_CREAT | (start.appendToLog ? O_APPEND : O_TRUNC);
    // The 0600 mode applies only when the log is created.
    posix_spawn_file_actions_addopen(&actions, 2, start.errorLog.c_str(), flags, 0600);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. Any failure returns -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool endedCleanly(int status, bool terminated) {
    if (status == -1) return false;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0;
    // Any other signal, or SIGTERM when termination was not requested, counts as unclean.
    return terminated && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}

std::string describeStatus(int status) {
    if (status == -1) return "not reaped";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
    return "wait status " + std::to_string(status);
}

}  // namespace zd::test
