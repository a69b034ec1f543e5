#pragma once

#include <chrono>
#include <sys/types.h>

namespace zd::test {

// Ends a child of the test: SIGTERM, up to `grace` for it to exit, then SIGKILL (at once for a
// zero `grace`), and reaps it either way, so that no test leaves a process or a zombie behind. With `group`, the signals go
// to its process group (a child started as the leader of one, with its own children). Answers
// its wait status; -1 for no process (pid <= 0) or one already reaped. A process that is not a
// child of the test (started through a shell) is waited for until it is gone, with no status.
int endProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5), bool group = false);

// The wait status of a child of the test that has ended, left for a later waitpid to reap; -1
// while it runs, or for no child.
int endedStatus(pid_t pid);

}  // namespace zd::test
