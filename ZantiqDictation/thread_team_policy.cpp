#include "thread_team_policy.h"

// How whisper.cpp's OpenMP thread team waits at its barriers. libgomp reads the policy once, from
// the environment, while the shared libraries are initialised, before main() runs (and the C
// library resets the environment before that, so it cannot be set from an early initialiser).
// When the environment names no policy, the program starts itself again with its own.
//
// A waiting team thread spins a while before it sleeps: on a quiet machine that saves a wake-up at
// each of the thousands of barriers of a transcription, and a spin shorter than the gaps between
// them makes the transcription several times slower (zd_bench_busy: about 4.5 s at 1000 spins,
// 1.1 s at 30000, for the same work). On a busy machine spinning threads take the cores from the
// thread everyone waits for; there the engine's ThreadTeamGuard switches the team to libgomp's
// short spin for as long as the transcription runs, also when the load starts in its middle.
// A policy the user set in the environment wins.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zd {

void applyThreadTeamPolicy(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
    ::setenv("GOMP_SPINCOUNT", ZD_OPENMP_SPIN_COUNT, 1);
    // Started again by its own file name: through /proc/self/exe the process would be called "exe"
    // in ps, top and the desktop's system monitor.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && std::filesystem::is_regular_file(self, ec)) ::execv(self.c_str(), argv);
    ::execv("/proc/self/exe", argv);
    // Not started again (no /proc): carry on with the library's default.
}

}  // namespace zd
