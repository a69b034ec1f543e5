#include "thread_team_policy.h"

// How whisper.cpp's OpenMP thread team waits at its barriers. libgomp reads the policy once, from
// the environment, while the shared libraries are initialised, before main() runs (and the C
// library resets the environment before that, so it cannot be set from an early initialiser).
// When the environment names no policy, the program starts itself again with its own.
//
// By default a waiting team thread spins for a long while before it sleeps. On a quiet machine that
// saves a wake-up at each of the thousands of barriers of a transcription; on a busy one the
// spinning threads take the cores from the thread everyone waits for, and a one-second
// transcription takes minutes. A short spin keeps most of the first and none of the second.
// A policy the user set in the environment wins.
#include <unistd.h>

#include <cstdlib>

namespace zd {

void applyThreadTeamPolicy(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
    ::setenv("GOMP_SPINCOUNT", ZD_OPENMP_SPIN_COUNT, 1);
    ::execv("/proc/self/exe", argv);
    // Not started again (no /proc): carry on with the library's default.
}

}  // namespace zd
