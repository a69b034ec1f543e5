// Transcribes one WAV file the way the program does, as a process of its own: the program's
// thread-team policy first (which may start this process again), then WhisperWrapper::transcribe
// (model load + inference). Prints the text on standard output and, on standard error, what the
// run depended on: the OpenMP variables of its environment, the thread count the engine gives
// whisper.cpp (the cores free when it started) and the CPU back-end module that was loaded.
//
//   zd-bench-transcribe MODEL WAV LANGUAGE     (an empty LANGUAGE detects it)
//   zd-bench-transcribe --start                only the start: the libraries and the policy
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "engine/whisper_wrapper.h"
#include "thread_team_policy.h"

extern char** environ;

namespace {

// The file name of the ggml CPU module mapped into this process, empty when none is.
std::string loadedCpuModule() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, 12, "libggml-cpu-") == 0) return line.substr(slash + 1);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    zd::applyThreadTeamPolicy(argv);
    if (argc == 2 && std::strcmp(argv[1], "--start") == 0) return 0;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL WAV LANGUAGE\n", argv[0]);
        return 2;
    }
    auto wrapper = std::make_shared<zd::WhisperWrapper>();
    auto outcome = wrapper->transcribe(argv[2], argv[1], std::string(argv[3]));
    if (!outcome) {
        std::fprintf(stderr, "transcription failed: %s\n", outcome.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("%s\n", outcome->c_str());
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "OMP_", 4) == 0 || std::strncmp(*variable, "GOMP_", 5) == 0) {
            std::fprintf(stderr, "env %s\n", *variable);
        }
    }
    std::fprintf(stderr, "threads %d\ncpu-module %s\n", wrapper->lastTeamSize(), loadedCpuModule().c_str());
    return 0;
}
