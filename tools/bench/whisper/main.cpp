// Transcription speed, whole process against whole process: our transcriber (zd-bench-transcribe:
// the program's thread-team policy, then WhisperWrapper::transcribe, model load + inference)
// beside whisper.cpp's command-line program built from the same source,
//   a. with the same build flags (shared libraries, CPU back ends as run-time modules) and the wait
//      policy environment ours ran with (aim: ours / it <= 1.05);
//   b. the same program with libgomp's default environment (information: what our wait policy
//      costs on a quiet machine);
//   c. built for this machine alone (-march=native, no modules), with ours' wait policy (aim <= 1.05).
// Every program is started directly (no shell) on the same model, WAV, language, prompt, sampling
// and thread count, in interleaved rounds; prints medians and ratios (of the medians, and the
// median of each round's ratio, which a machine whose speed drifts between rounds disturbs less)
// and checks the texts agree. Then what ours' process costs before it transcribes (loading its
// libraries, starting again with the wait policy) beside whisper-cli's start.
// Then the engine's share of the way from the stop of a 10 s recording to the paste, inference
// and network excluded: reading and scaling the WAV, and rendering a typical answer as HTML (the
// recorder's conversion and the paste itself are measured by the audio and desktop benchmarks).
//
//   zd_bench_whisper [--model PATH] [--seconds S] [--rounds N]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/markdown_document.h"
#include "engine/markdown_service.h"
#include "engine/whisper_wrapper.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using zd::bench::median;
using zd::bench::runProcess;
using zd::bench::writeWav;

bool isOpenMpVariable(const std::string& entry) { return entry.starts_with("OMP_") || entry.starts_with("GOMP_"); }

// What zd-bench-transcribe reports on standard error: its OpenMP environment, thread count and
// CPU module.
struct OurRun {
    std::vector<std::string> openMpEnvironment;
    int threads = 0;
    std::string cpuModule;
};

OurRun readReport(const fs::path& path) {
    OurRun report;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("env ")) report.openMpEnvironment.push_back(line.substr(4));
        else if (line.starts_with("threads ")) report.threads = std::stoi(line.substr(8));
        else if (line.starts_with("cpu-module ")) report.cpuModule = line.substr(11);
    }
    return report;
}

// The program prints "[from --> to]  text" per segment; the engine joins segment texts with a space.
std::string cliText(const std::string& output) {
    std::string text;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            const auto close = line.find(']');
            if (close != std::string::npos) line = line.substr(close + 1);
        }
        if (!line.empty()) text += line + " ";
    }
    return text;
}

std::string trim(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
    return text.empty() ? "(none)" : text;
}

struct Arm {
    const char* name;
    const char* program;
    bool oursWaitPolicy;  // run with the OpenMP environment ours reported
    const char* aim;
    std::vector<double> ms;
    std::string text;
};

// Inference time only, apart from process start and model load: the engine's share of the road.
double engineShare(const fs::path& wav) {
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
        if (!samples || samples->size() != 160000 || page.empty()) return -1;
        if (round > 0) engine.push_back(ms);
    }
    return median(engine);
}

}  // namespace

int main(int argc, char** argv) {
    std::string model = ZD_BENCH_MODEL;
    double seconds = 3.0;
    int rounds = 30;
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
    const fs::path work = fs::temp_directory_path() / ("zd-bench-whisper-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path wav = work / "speech.wav";
    const fs::path report = work / "ours.err";
    writeWav(wav, seconds);

    // Every program starts without OpenMP settings: ours then applies the program's own policy.
    std::vector<std::string> environment, dropped;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        (isOpenMpVariable(*entry) ? dropped : environment).push_back(*entry);
    }
    if (!dropped.empty()) std::printf("left out of every program's environment: %s\n", joined(dropped).c_str());

    const std::string language = "en";
    std::array<Arm, 4> arms{{
        {"ours (zd-bench-transcribe)", ZD_BENCH_TRANSCRIBE, false, "", {}, {}},
        {"a. whisper-cli, same build, same wait policy", ZD_WHISPER_CLI, true, "aim <= 1.05", {}, {}},
        {"b. whisper-cli, same build, libgomp default wait", ZD_WHISPER_CLI, false, "information", {}, {}},
        {"c. whisper-cli built for this machine, same wait policy", ZD_WHISPER_NATIVE_CLI, true, "aim <= 1.05", {}, {}},
    }};
    OurRun ours;
    auto run = [&](Arm& arm, bool counted) {
        const bool isOurs = &arm == &arms[0];
        std::vector<std::string> args{arm.program};
        std::vector<std::string> env = environment;
        if (isOurs) {
            args.insert(args.end(), {model, wav.string(), language});
        } else {
            // The engine's settings: greedy sampling with 5 candidates, temperature fallback,
            // flash attention (the program's default), the program's prompt and thread count.
            args.insert(args.end(), {"-m", model, "-f", wav.string(), "-l", language, "--prompt", " Zantiq:", "-t",
                                     std::to_string(ours.threads), "-bs", "1", "-bo", "5", "-np"});
            if (arm.oursWaitPolicy) env.insert(env.end(), ours.openMpEnvironment.begin(), ours.openMpEnvironment.end());
        }
        const auto result = runProcess(args, env, isOurs ? report.string() : "/dev/null");
        if (result.ms < 0) {
            std::fprintf(stderr, "%s failed: %s\n", arm.name, joined(args).c_str());
            return false;
        }
        if (isOurs) ours = readReport(report);
        arm.text = trim(isOurs ? result.output : cliText(result.output));
        if (counted) arm.ms.push_back(result.ms);
        return true;
    };

    // Round 0 warms the caches and learns ours' thread count and wait policy; it is not counted.
    // Later rounds run the programs in a shuffled order (the same for every run of the benchmark):
    // a program's time depends on the one before it (what it left in the caches and memory), and
    // a rotating order would put the same program before each one in every round.
    for (auto& arm : arms) {
        if (!run(arm, false)) return 1;
    }
    std::mt19937 shuffle(20261213);
    std::array<std::size_t, arms.size()> order{};
    std::iota(order.begin(), order.end(), 0);
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t i : order) {
            if (!run(arms[i], true)) return 1;
        }
    }

    std::printf("model %s, %.1f s of audio, language %s, %d threads, %d rounds\n", fs::path(model).filename().c_str(),
                seconds, language.c_str(), ours.threads, rounds);
    std::printf("ours ran with %s, CPU module %s\n", joined(ours.openMpEnvironment).c_str(),
                ours.cpuModule.empty() ? "(none found)" : ours.cpuModule.c_str());
    const double oursMs = median(arms[0].ms);
    std::printf("%-58s median %8.1f ms\n", arms[0].name, oursMs);
    for (std::size_t i = 1; i < arms.size(); ++i) {
        const double ms = median(arms[i].ms);
        std::vector<double> roundRatios;
        for (std::size_t k = 0; k < arms[i].ms.size() && k < arms[0].ms.size(); ++k) {
            roundRatios.push_back(arms[0].ms[k] / arms[i].ms[k]);
        }
        std::printf("%-58s median %8.1f ms   ours / it %.3f, per round %.3f (%s)\n", arms[i].name, ms, oursMs / ms,
                    median(roundRatios), arms[i].aim);
    }
    for (std::size_t i = 1; i < arms.size(); ++i) {
        const bool same = arms[i].text == arms[0].text;
        std::printf("text of %.1s %s ours\n", arms[i].name, same ? "agrees with" : "differs from");
        if (!same) std::printf("  ours: [%s]\n  it:   [%s]\n", arms[0].text.c_str(), arms[i].text.c_str());
    }

    // Start-up alone: ours as the program starts (its libraries, then once more with the wait
    // policy), ours with the policy already in its environment, and whisper-cli printing its help.
    std::vector<std::string> oursPolicy = environment;
    oursPolicy.insert(oursPolicy.end(), ours.openMpEnvironment.begin(), ours.openMpEnvironment.end());
    std::vector<double> startAgain, startOnce, cliStart;
    for (int round = 0; round < rounds; ++round) {
        startAgain.push_back(runProcess({ZD_BENCH_TRANSCRIBE, "--start"}, environment).ms);
        startOnce.push_back(runProcess({ZD_BENCH_TRANSCRIBE, "--start"}, oursPolicy).ms);
        cliStart.push_back(runProcess({ZD_WHISPER_CLI, "-h"}, environment).ms);
    }
    std::printf("start-up before transcribing: ours %.1f ms (%.1f ms of it starting again with the wait policy), "
                "whisper-cli %.1f ms\n",
                median(startAgain), median(startAgain) - median(startOnce), median(cliStart));

    const double engine = engineShare(wav);
    fs::remove_all(work);
    if (engine < 0) {
        std::fprintf(stderr, "engine steps failed\n");
        return 1;
    }
    std::printf("engine share of stop-to-paste, 10 s recording (WAV read + HTML page): median %.2f ms\n", engine);
    return 0;
}
