// Transcription speed: WhisperWrapper::transcribe (model load + inference, in process) beside
// whisper.cpp's command-line program run on the same model, WAV, language, prompt and threads.
// Prints both medians and their ratio (aim: 1.02 or less), and checks the two texts agree.
// Then the engine's share of the way from the stop of a 10 s recording to the paste, inference
// and network excluded: reading and scaling the WAV, and rendering a typical answer as HTML (the
// recorder's conversion and the paste itself are measured by the audio and desktop benchmarks).
//
//   zd_bench_whisper [--model PATH] [--seconds S] [--rounds N]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/markdown_document.h"
#include "engine/markdown_service.h"
#include "engine/whisper_wrapper.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using zd::bench::median;
using zd::bench::writeWav;

// The program prints "[from --> to]  text" per segment; the bridge joins segment texts with a space.
std::string cliSegmentsText(const std::string& output) {
    std::string text;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.front() == '[') {
            const auto close = line.find(']');
            if (close != std::string::npos) line = line.substr(close + 1);
        }
        if (!line.empty()) text += line + " ";
        start = end + 1;
    }
    return text;
}

std::string trim(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// Runs the command-line program; returns its wall time in ms and what it printed (the text).
double runCli(const std::string& command, std::string& output) {
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    output.clear();
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model = ZD_BENCH_MODEL;
    double seconds = 3.0;
    int rounds = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--model") model = argv[i + 1];
        else if (arg == "--seconds") seconds = std::stod(argv[i + 1]);
        else if (arg == "--rounds") rounds = std::stoi(argv[i + 1]);
    }
    if (!fs::exists(model)) {
        std::fprintf(stderr, "model not found: %s (build the zd_bench_models target)\n", model.c_str());
        return 2;
    }
    const fs::path wav = fs::temp_directory_path() / "zd-bench-whisper.wav";
    writeWav(wav, seconds);

    // The bridge uses every hardware thread; the program is given the same number.
    const unsigned hardware = std::thread::hardware_concurrency();
    const int threads = hardware == 0 ? 4 : static_cast<int>(hardware);
    const std::string command = std::string("'") + ZD_WHISPER_CLI + "' -m '" + model + "' -f '" + wav.string() +
                                "' -t " + std::to_string(threads) +
                                " -l en --prompt ' Zantiq:' -bs 1 -np 2>/dev/null";

    auto wrapper = std::make_shared<zd::WhisperWrapper>();
    std::vector<double> bridge, cli;
    std::string bridgeText, cliText;
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches and is not counted
        const auto start = Clock::now();
        auto outcome = wrapper->transcribe(wav.string(), model, "en");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!outcome) {
            std::fprintf(stderr, "bridge failed: %s\n", outcome.error().localizedDescription().c_str());
            return 1;
        }
        bridgeText = *outcome;
        const double cliMs = runCli(command, cliText);
        if (cliMs < 0) {
            std::fprintf(stderr, "whisper-cli failed: %s\n", command.c_str());
            return 1;
        }
        if (round > 0) {
            bridge.push_back(ms);
            cli.push_back(cliMs);
        }
    }

    // The engine's share of stop-to-paste for a 10 s recording.
    writeWav(wav, 10.0);
    std::string answer = "## Summary\n\nThanks for the update. Here is what I changed:\n\n";
    for (int i = 1; i <= 8; ++i) answer += std::to_string(i) + ". Item with **bold** text and `code` number " + std::to_string(i) + "\n";
    answer += "\n```\nlet x = 1 < 2 && y;\n```\n\nBest regards,\nAnn";
    std::vector<double> engine;
    for (int round = 0; round <= 50; ++round) {
        const auto start = Clock::now();
        auto samples = zd::WhisperWrapper::loadAudioSamples(wav.string());
        zd::MarkdownDocument document(answer);
        const std::string page = zd::MarkdownService(answer, true).renderPage(document.root());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!samples || samples->size() != 160000 || page.empty()) {
            std::fprintf(stderr, "engine steps failed\n");
            return 1;
        }
        if (round > 0) engine.push_back(ms);
    }
    fs::remove(wav);

    const double b = median(bridge), c = median(cli);
    std::printf("model %s, %.1f s of audio, %d threads, %d rounds\n", fs::path(model).filename().c_str(), seconds,
                threads, rounds);
    std::printf("bridge (load + inference):      median %8.1f ms\n", b);
    std::printf("whisper-cli (process, same work): median %8.1f ms\n", c);
    std::printf("ratio bridge / whisper-cli: %.3f (aim <= 1.02)\n", b / c);
    cliText = trim(cliSegmentsText(cliText));
    const bool same = cliText == bridgeText;
    std::printf("texts %s\n", same ? "agree" : "differ");
    if (!same) std::printf("  bridge: [%s]\n  cli:    [%s]\n", bridgeText.c_str(), cliText.c_str());
    std::printf("engine share of stop-to-paste, 10 s recording (WAV read + HTML page): median %.2f ms\n",
                median(engine));
    return 0;
}
