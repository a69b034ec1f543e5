// Transcription speed when every core is busy, against the same on a quiet machine.
//
// For each thread-team wait policy (the program's own, libgomp's default spinning, passive
// waiting) the benchmark starts itself again with that policy in the environment (libgomp reads it
// only at start-up); that child transcribes the same WAV with WhisperWrapper (model load +
// inference, every hardware thread) on the quiet machine, then with one busy process per core
// running beside it, and prints both medians. The table shows each policy's quiet time, busy time
// and their ratio (aim: busy / quiet <= 2.5 for the program's policy).
//
//   zd_bench_busy [--model PATH] [--seconds S] [--rounds N] [--limit SECONDS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "engine/whisper_wrapper.h"
#include "thread_team_policy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using zd::bench::median;
using zd::bench::writeWav;

unsigned hardwareThreads() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 4 : hardware;
}

// One process per core spinning until killed.
std::vector<pid_t> startBusyProcesses(unsigned count) {
    std::vector<pid_t> pids;
    for (unsigned i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile std::uint64_t x = 0;
            for (;;) x = x + 1;
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

void stopProcesses(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

// Child: quiet rounds, then busy rounds; prints "<quiet ms> <busy ms>".
int measure(const std::string& model, const fs::path& wav, int rounds, double limitSeconds) {
    auto wrapper = std::make_shared<zd::WhisperWrapper>();
    auto run = [&](std::vector<double>& into, bool counted) {
        const auto start = Clock::now();
        auto outcome = wrapper->transcribe(wav.string(), model, "en");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!outcome) return false;
        if (counted) into.push_back(ms);
        return true;
    };
    std::vector<double> quiet, busy;
    for (int round = 0; round <= rounds; ++round) {
        if (!run(quiet, round > 0)) return 1;
    }
    const auto pids = startBusyProcesses(hardwareThreads());
    const auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
    for (int round = 0; round < rounds && Clock::now() < deadline; ++round) {
        if (!run(busy, true)) break;
    }
    stopProcesses(pids);
    std::printf("%.1f %.1f\n", median(quiet), median(busy));
    return 0;
}

struct Policy {
    const char* name;
    const char* variable;  // null: the program's own policy
    const char* value;
};

}  // namespace

int main(int argc, char** argv) {
    zd::applyThreadTeamPolicy(argv);
    std::string model = ZD_BENCH_MODEL;
    double seconds = 3.0;
    double limit = 120.0;
    int rounds = 3;
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--child") child = true;
        else if (i + 1 < argc && arg == "--model") model = argv[++i];
        else if (i + 1 < argc && arg == "--seconds") seconds = std::stod(argv[++i]);
        else if (i + 1 < argc && arg == "--rounds") rounds = std::stoi(argv[++i]);
        else if (i + 1 < argc && arg == "--limit") limit = std::stod(argv[++i]);
    }
    if (!fs::exists(model)) {
        std::fprintf(stderr, "model not found: %s (build the zd_bench_models target)\n", model.c_str());
        return 2;
    }
    const fs::path wav = fs::temp_directory_path() / "zd-bench-busy.wav";
    if (child) return measure(model, wav, rounds, limit);

    writeWav(wav, seconds);
    const Policy policies[] = {
        {"program (GOMP_SPINCOUNT=" ZD_OPENMP_SPIN_COUNT ")", nullptr, nullptr},
        {"libgomp default (spin 300000)", "GOMP_SPINCOUNT", "300000"},
        {"passive", "OMP_WAIT_POLICY", "passive"},
    };
    std::printf("model %s, %.1f s of audio, %u threads, %u busy processes, %d rounds (busy rounds stop after %.0f s)\n",
                fs::path(model).filename().c_str(), seconds, hardwareThreads(), hardwareThreads(), rounds, limit);
    std::printf("%-36s %12s %12s %8s\n", "policy", "quiet ms", "busy ms", "ratio");
    for (const Policy& policy : policies) {
        std::string command;
        if (policy.variable != nullptr) command += std::string(policy.variable) + "=" + policy.value + " ";
        else command += "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT ";
        command += "'" + fs::canonical("/proc/self/exe").string() + "' --child --model '" + model + "' --rounds " +
                   std::to_string(rounds) + " --limit " + std::to_string(limit);
        if (policy.variable != nullptr) command = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT " + command;
        FILE* pipe = ::popen(command.c_str(), "r");
        double quiet = NAN, busy = NAN;
        if (pipe != nullptr) {
            if (std::fscanf(pipe, "%lf %lf", &quiet, &busy) != 2) quiet = busy = NAN;
            ::pclose(pipe);
        }
        std::printf("%-36s %12.1f %12.1f %8.2f\n", policy.name, quiet, busy, busy / quiet);
    }
    fs::remove(wav);
    return 0;
}
