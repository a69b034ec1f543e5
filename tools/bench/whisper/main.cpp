// Inference speed against whisper.cpp's own command-line program, apart from process start and
// model load: ours is zd-bench-transcribe (team size from the CPUs free, the guard; timed in its
// process around the recognition), whisper-cli is the same source
// and build (shared libraries, CPU back ends as run-time modules) timed by itself: the mel, sample,
// encode, decode, batch-decode and prompt times it reports. Same model, speech (espeak-ng), language,
// prompt and decoding settings (greedy, best of 5, temperature fallback, flash attention).
// Both wait as libgomp does by default (no OpenMP variable reaches either). Each round runs ours
// first, then in a shuffled order whisper-cli with ours' team size of that round and with fixed
// team sizes. Prints medians with the lowest and highest round, the ratios (of the medians, and
// the median of each round's ratio against the arm with ours' team), whether the texts agree, and
// the engine's share of the way from the stop of a 10 s recording to the paste.
//
//   zd_bench_whisper [--model PATH] [--seconds S] [--rounds N] [--threads N,N...]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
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
#include "engine/thread_team_guard.h"
#include "engine/whisper_wrapper.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using zd::bench::median;
using zd::bench::whisperReportedMs;
using zd::bench::runProcess;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A "name value" line of ours' report; NaN when missing.
double reported(const std::string& report, const std::string& name) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + " ")) return std::stod(line.substr(name.size() + 1));
    }
    return NAN;
}

// The program prints "[from --> to]  text" per segment; the engine joins segment texts with a space.
std::string cliText(const std::string& output) {
    std::string text;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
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

struct Arm {
    std::string name;
    int threads = 0;  // 0: ours' team of the round
    std::vector<double> ms;
    std::vector<double> wallMs;  // whisper-cli: from its "processing" line to its timing report
    std::string text;
};

std::string spread(const std::vector<double>& values) {
    if (values.empty()) return "-";
    const auto [low, high] = std::ranges::minmax(values);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f-%.1f", low, high);
    return text;
}

// The engine's steps on the way from the stop to the paste, inference and network excluded.
double engineShare(const fs::path& wav) {
    if (!zd::bench::writeSpeechWav(wav, 10.0)) return -1;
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

std::vector<int> numberList(const std::string& text) {
    std::vector<int> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoi(item));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model = ZD_BENCH_MODEL;
    double seconds = 5.0;
    int rounds = 7;
    std::vector<int> fixedTeams = {4, 6, 8};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--model") model = argv[i + 1];
        else if (arg == "--seconds") seconds = std::stod(argv[i + 1]);
        else if (arg == "--rounds") rounds = std::stoi(argv[i + 1]);
        else if (arg == "--threads") fixedTeams = numberList(argv[i + 1]);
    }
    if (!fs::exists(model)) {
        std::fprintf(stderr, "model not found: %s (build the zd_bench_models target)\n", model.c_str());
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / ("zd-bench-whisper-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path wav = work / "speech.wav";
    const fs::path log = work / "stderr.txt";
    if (!zd::bench::writeSpeechWav(wav, seconds)) {
        std::fprintf(stderr, "espeak-ng or sox is missing\n");
        return 2;
    }

    // Every program starts without the caller's OpenMP settings.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string e = *entry;
        if (!e.starts_with("OMP_") && !e.starts_with("GOMP_")) environment.push_back(e);
    }

    const std::string language = "en";
    Arm ours{"ours (in process, team from the free CPUs)"};
    Arm oursReported{"ours, as whisper.cpp reports it"};
    std::vector<Arm> cli;
    cli.push_back({"whisper-cli, ours' team", 0});
    for (int team : fixedTeams) cli.push_back({"whisper-cli -t " + std::to_string(team), team});
    std::vector<int> oursTeams;
    int throttled = 0;

    auto runOurs = [&](bool counted) -> int {
        const auto result = runProcess({ZD_BENCH_TRANSCRIBE, model, wav.string(), language}, environment, log.string());
        const std::string report = readText(log);
        const double ms = reported(report, "processing-ms");
        if (result.ms < 0 || std::isnan(ms)) {
            std::fprintf(stderr, "ours failed:\n%s\n", report.c_str());
            return 0;
        }
        ours.text = trim(result.output);
        const int team = static_cast<int>(reported(report, "threads"));
        if (counted) {
            ours.ms.push_back(ms);
            oursReported.ms.push_back(reported(report, "whisper-ms"));
            oursTeams.push_back(team);
            throttled += reported(report, "throttled") > 0 ? 1 : 0;
        }
        return team;
    };
    auto runCli = [&](Arm& arm, int oursTeam, bool counted) {
        const int team = arm.threads > 0 ? arm.threads : oursTeam;
        const auto result = runProcess({ZD_WHISPER_CLI, "-m", model, "-f", wav.string(), "-l", language, "--prompt",
                                        " Zantiq:", "-t", std::to_string(team), "-bs", "1", "-bo", "5"},
                                       environment, log.string(), true);
        const double ms = whisperReportedMs(readText(log));
        // whisper-cli writes "main: processing ..." just before the recognition and its timing
        // report just after it: the lines' arrival times bound its recognition's wall time.
        double processing = NAN;
        double report = NAN;
        for (const auto& line : result.errorLines) {
            if (std::isnan(processing) && line.text.starts_with("main: processing")) processing = line.ms;
            if (std::isnan(report) && line.text.starts_with("whisper_print_timings:")) report = line.ms;
        }
        if (result.ms < 0 || std::isnan(ms) || std::isnan(processing) || std::isnan(report)) {
            std::fprintf(stderr, "%s failed\n", arm.name.c_str());
            return false;
        }
        arm.text = trim(cliText(result.output));
        if (counted) {
            arm.ms.push_back(ms);
            arm.wallMs.push_back(report - processing);
        }
        return true;
    };

    // Round 0 warms the caches and is not counted. The whisper-cli arms run in a shuffled order
    // (the same for every run): a program's time depends on the one run before it.
    std::mt19937 shuffle(20261213);
    std::vector<std::size_t> order(cli.size());
    std::iota(order.begin(), order.end(), 0);
    for (int round = 0; round <= rounds; ++round) {
        const int team = runOurs(round > 0);
        if (team == 0) return 1;
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t i : order) {
            if (!runCli(cli[i], team, round > 0)) return 1;
        }
    }

    std::printf("model %s, %.1f s of speech, language %s, %d rounds, load average %.2f at the end\n",
                fs::path(model).filename().c_str(), seconds, language.c_str(), rounds, zd::bench::loadAverage());
    std::string teams;
    for (int team : oursTeams) teams += (teams.empty() ? "" : ",") + std::to_string(team);
    std::printf("ours' teams: %s; its guard stopped the spinning in %d of %d rounds\n", teams.c_str(), throttled, rounds);
    const double oursMs = median(ours.ms);
    const double oursReportedMs = median(oursReported.ms);
    std::printf("%-50s median %8.1f ms (%s)\n", ours.name.c_str(), oursMs, spread(ours.ms).c_str());
    std::printf("%-50s median %8.1f ms (%s)\n", oursReported.name.c_str(), oursReportedMs,
                spread(oursReported.ms).c_str());
    // Each whisper-cli arm by both measures: the steps whisper.cpp reports (against ours' report)
    // and the wall time of its recognition (against ours' wall time, the look at the CPUs included).
    double best = INFINITY;
    double bestWall = INFINITY;
    std::string bestName;
    std::string bestWallName;
    for (const Arm& arm : cli) {
        const double ms = median(arm.ms);
        const double wall = median(arm.wallMs);
        std::vector<double> roundRatios;
        std::vector<double> wallRatios;
        for (std::size_t k = 0; k < arm.ms.size() && k < oursReported.ms.size(); ++k) {
            roundRatios.push_back(oursReported.ms[k] / arm.ms[k]);
            wallRatios.push_back(ours.ms[k] / arm.wallMs[k]);
        }
        std::printf("%-36s reported %8.1f ms (%s) ours / it %.3f, per round %.3f; wall %8.1f ms (%s) ours / it %.3f, "
                    "per round %.3f\n",
                    arm.name.c_str(), ms, spread(arm.ms).c_str(), oursReportedMs / ms, median(roundRatios), wall,
                    spread(arm.wallMs).c_str(), oursMs / wall, median(wallRatios));
        if (ms < best) {
            best = ms;
            bestName = arm.name;
        }
        if (wall < bestWall) {
            bestWall = wall;
            bestWallName = arm.name;
        }
    }
    std::printf("ours / whisper-cli at its best, as whisper.cpp reports both (%s): %.3f (aim <= 1.05)\n",
                bestName.c_str(), oursReportedMs / best);
    std::printf("ours / whisper-cli at its best, wall time of the recognition (%s): %.3f (aim <= 1.03); ours' "
                "look at the CPUs began before its model load, as at a recording's start (at least %lld ms)\n",
                bestWallName.c_str(), oursMs / bestWall, static_cast<long long>(zd::ThreadTeamGuard::kWindow.count()));
    for (const Arm& arm : cli) {
        const bool same = arm.text == ours.text;
        std::printf("text of %s %s ours\n", arm.name.c_str(), same ? "agrees with" : "differs from");
        if (!same) std::printf("  ours: [%s]\n  it:   [%s]\n", ours.text.c_str(), arm.text.c_str());
    }

    const double engine = engineShare(work / "ten-seconds.wav");
    fs::remove_all(work);
    if (engine < 0) {
        std::fprintf(stderr, "engine steps failed\n");
        return 1;
    }
    std::printf("engine share of stop-to-paste, 10 s recording (WAV read + HTML page): median %.2f ms\n", engine);
    return 0;
}
