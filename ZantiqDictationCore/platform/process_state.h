#pragma once

namespace zd {

// Whether the process is stopped (SIGSTOP, a debugger): it runs no code, so input sent to it waits
// in its queue until it runs again. False when it runs, is gone or cannot be told.
bool processIsStopped(int pid);

}  // namespace zd
