// How whisper.cpp's OpenMP thread team waits at its barriers. libgomp reads the policy once, from
// the environment, while the shared libraries are initialised, before main() runs; so it is set
// from the program's pre-initialisation array, which runs before any library's initialiser.
//
// By default a waiting team thread spins for a long while before it sleeps. On a quiet machine that
// saves a wake-up at each of the thousands of barriers of a transcription; on a busy one the
// spinning threads take the cores from the thread everyone waits for, and a one-second
// transcription takes a minute. A short spin keeps most of the first and none of the second.
// A policy the user set in the environment wins.
#include <cstdlib>

namespace {

// Spin iterations before a waiting thread sleeps (libgomp's default is 300000).
constexpr const char* kSpinCount = ZD_OPENMP_SPIN_COUNT;

void boundThreadTeamSpinning(int, char**, char**) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
    ::setenv("GOMP_SPINCOUNT", kSpinCount, 0);
}

}  // namespace

// Only an executable's pre-initialisation array runs before the libraries' initialisers.
__attribute__((section(".preinit_array"), used)) static void (*const zdBoundThreadTeamSpinning)(int, char**, char**) =
    &boundThreadTeamSpinning;
