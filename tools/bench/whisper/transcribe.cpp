// Transcribes one WAV file the way the program does, as a process of its own: the look at the
// CPUs begun and the model loaded into a context (what a recording's start does), then one
// recognition with WhisperWrapper (team size from that look, the guard, inference, the text).
// Prints the text on standard output and, on standard error, what the run depended on and took:
// the team size, the CPU back-end module, the recognition's wall time (model load excluded) and
// the processing time whisper.cpp reports for it, the figure whisper-cli prints.
//
//   zd-bench-transcribe MODEL WAV LANGUAGE     (an empty LANGUAGE detects it)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <whisper.h>

#include "bench_support.h"
#include "engine/whisper_wrapper.h"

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

// whisper.cpp's own timing report of the recognition just made, as whisper-cli prints it.
std::string timingReport(whisper_context* context) {
    static std::string report;
    report.clear();
    whisper_log_set([](ggml_log_level, const char* text, void*) { report += text; }, nullptr);
    whisper_print_timings(context);
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL WAV LANGUAGE\n", argv[0]);
        return 2;
    }
    auto wrapper = std::make_shared<zd::WhisperWrapper>();
    // As at a recording's start: the look at the CPUs begins, then the model loads while the user
    // speaks.
    wrapper->beginCpuLook();
    whisper_context* context = wrapper->initializeWhisperContextFromFile(argv[1]);
    if (context == nullptr) {
        std::fprintf(stderr, "cannot load the model %s\n", argv[1]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    auto outcome = wrapper->performTranscriptionWithContext(context, argv[2], std::string(argv[3]));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double whisperMs = zd::bench::whisperReportedMs(timingReport(context));
    whisper_free(context);
    if (!outcome) {
        std::fprintf(stderr, "transcription failed: %s\n", outcome.error().userMessage().c_str());
        return 1;
    }
    std::printf("%s\n", outcome->c_str());
    std::fprintf(stderr, "threads %d\nthrottled %d\nprocessing-ms %.3f\nwhisper-ms %.3f\ncpu-module %s\n",
                 wrapper->lastTeamSize(), wrapper->lastTeamThrottled() ? 1 : 0, ms, whisperMs,
                 loadedCpuModule().c_str());
    return 0;
}
