// Escape in the middle of a transcription: the time from the cancel to the engine being free, that
// is to the recognition returning and to the inference thread taking the next work (where the next
// dictation's transcription waits). The recognition runs as the program runs it, with a preloaded
// context and a team chosen from the free CPUs; the cancel comes at `--after` ms of a recognition
// that takes longer in full (the full time is measured first and printed beside it). With
// `--language auto` the recognition first detects the language, as a preset without one does.
//
//   zd_bench_cancel [--model PATH] [--seconds S] [--rounds N] [--after MS] [--language CODE|auto]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <whisper.h>

#include <algorithm>

#include "bench_support.h"
#include "engine/whisper_wrapper.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string model = ZD_BENCH_MODEL;
    double seconds = 10.0;
    int rounds = 15;
    int afterMs = 300;
    std::optional<std::string> language = "en";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--model") model = argv[i + 1];
        else if (arg == "--seconds") seconds = std::stod(argv[i + 1]);
        else if (arg == "--rounds") rounds = std::stoi(argv[i + 1]);
        else if (arg == "--after") afterMs = std::stoi(argv[i + 1]);
        else if (arg == "--language")
            language = std::string(argv[i + 1]) == "auto" ? std::nullopt : std::optional<std::string>(argv[i + 1]);
    }
    if (!fs::exists(model)) {
        std::fprintf(stderr, "model not found: %s (build the zd_bench_models target)\n", model.c_str());
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / ("zd-bench-cancel-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path wav = work / "speech.wav";
    if (!zd::bench::writeSpeechWav(wav, seconds)) {
        std::fprintf(stderr, "espeak-ng or sox is missing\n");
        return 2;
    }
    auto wrapper = std::make_shared<zd::WhisperWrapper>();
    whisper_context* context = wrapper->initializeWhisperContextFromFile(model);
    if (context == nullptr) {
        std::fprintf(stderr, "cannot load the model %s\n", model.c_str());
        return 1;
    }

    // The whole recognition, twice (the first warms the caches).
    double fullMs = 0;
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        if (!wrapper->performTranscriptionWithContext(context, wav.string(), language)) {
            std::fprintf(stderr, "the recognition failed\n");
            return 1;
        }
        fullMs = msSince(start);
    }

    std::vector<double> returned, free;
    int stopped = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> cancel{false};
        const zd::StopRequest stop = [&] { return cancel.load(std::memory_order_relaxed); };
        auto running = std::async(std::launch::async, [&] {
            return wrapper->performTranscriptionWithContext(context, wav.string(), language, stop);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        const auto cancelled = Clock::now();
        cancel = true;
        const auto outcome = running.get();
        returned.push_back(msSince(cancelled));
        zd::WhisperWrapper::waitUntilIdle(std::chrono::seconds(30));
        free.push_back(msSince(cancelled));
        if (!outcome && outcome.error().code() == zd::TranscriptionError::stopped) ++stopped;
    }
    whisper_free(context);
    fs::remove_all(work);

    auto slowest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("model %s, %.1f s of speech, language %s, full recognition %.1f ms, cancel at %d ms, %d rounds, load "
                "average %.2f at the end\n",
                fs::path(model).filename().c_str(), seconds, language.value_or("detected").c_str(), fullMs, afterMs,
                rounds, zd::bench::loadAverage());
    std::printf("stopped before their end: %d of %d\n", stopped, rounds);
    std::printf("cancel to the recognition returned: median %.1f ms, slowest %.1f ms\n", zd::bench::median(returned),
                slowest(returned));
    std::printf("cancel to the engine free (the next work starts): median %.1f ms, slowest %.1f ms (aim < 100)\n",
                zd::bench::median(free), slowest(free));
    return 0;
}
