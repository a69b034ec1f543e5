/*
 * Starts a program with posix_spawnp, its stdin, stdout and stderr on /dev/null, in a new process
 * group, and ends that group through endProcess when the object is destroyed. An empty argv or a
 * failed spawn leaves pid_ at -1, and running() reports false for it.
 */
#include "support/background_process.h"
#include "support/process_end.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace zd::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    // posix_spawnp takes non-const char* arguments, so argv is copied; raw points into args, which
    // must outlive the spawn call.
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 makes the child's own pid its group id, so the destructor can signal
    // the program and its children together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid_, raw[0], &actions, &attributes, raw.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
    endProcess(pid_, std::chrono::seconds(2), /*group=*/true);
}

// WNOHANG returns 0 while the child lives; once it has exited, this call reaps it and later calls
// fail, so running() stays false.
bool BackgroundProcess::running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

}  // namespace zd::test
