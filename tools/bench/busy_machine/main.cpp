// Transcription speed when every core is busy, against the same on a quiet machine.
//
// For each thread-team wait policy (the program's own, any GOMP_SPINCOUNT asked for, libgomp's
// default spinning, passive waiting) and each team size asked for, the benchmark starts itself
// again with that policy in the environment (libgomp reads it only at start-up); that child
// transcribes the same WAV with WhisperWrapper (model load + inference) on the quiet machine, then
// with one busy process per core running beside it from the start ("busy"), then with those
// processes starting --delay ms after the transcription did ("arrives": a build started in the
// middle of a dictation), and prints the three medians. The table shows each row's times and
// busy / quiet and arrives / quiet (aim: 2.5 or less for the program's policy, whose quiet time
// should stay near the fastest quiet time).
//
//   zd_bench_busy [--model PATH] [--seconds S] [--rounds N] [--limit SECONDS] [--delay MS]
//                 [--spins N,N...] [--threads N,N...] [--busy N]
//
// --threads: team sizes to measure (0: the program's own choice, the default); --spins:
// GOMP_SPINCOUNT values to measure beside the program's policy (default 300000,0: libgomp's own
// and passive waiting); --busy: busy processes (one per core by default).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// One process per core that spins while it runs; they start stopped and die with the benchmark.
class BusyProcesses {
public:
    explicit BusyProcesses(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::raise(SIGSTOP);
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
        waitStopped();
    }
    ~BusyProcesses() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

    void start() {
        for (pid_t pid : pids_) ::kill(pid, SIGCONT);
    }
    void stop() {
        for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
        waitStopped();
    }

private:
    void waitStopped() {
        for (pid_t pid : pids_) {
            int status = 0;
            ::waitpid(pid, &status, WUNTRACED);
        }
    }
    std::vector<pid_t> pids_;
};

// Child: quiet rounds, busy rounds, rounds the load arrives in; prints "<quiet> <busy> <arrives>" ms.
int measure(const std::string& model, const fs::path& wav, int threads, int rounds, double limitSeconds,
            int delayMs, unsigned busyProcesses) {
    BusyProcesses load(busyProcesses);
    auto wrapper = std::make_shared<zd::WhisperWrapper>(threads);
    auto run = [&](std::vector<double>& into) {
        const auto start = Clock::now();
        auto outcome = wrapper->transcribe(wav.string(), model, "en");
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return outcome.has_value();
    };
    std::vector<double> warmUp, quiet, busy, arrives;
    if (!run(warmUp)) return 1;
    for (int round = 0; round < rounds; ++round) run(quiet);

    load.start();
    auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
    for (int round = 0; round < rounds && Clock::now() < deadline; ++round) run(busy);
    load.stop();

    deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
    for (int round = 0; round < rounds && Clock::now() < deadline; ++round) {
        std::thread arrival([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            load.start();
        });
        run(arrives);
        arrival.join();
        load.stop();
    }
    std::printf("%.1f %.1f %.1f\n", median(quiet), median(busy), median(arrives));
    return 0;
}

std::vector<long> numberList(const std::string& text) {
    std::vector<long> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::stol(item));
    return values;
}

struct Policy {
    std::string name;
    std::string environment;  // empty: the program's own policy
};

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = NAN;
    in >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    zd::applyThreadTeamPolicy(argv);
    std::string model = ZD_BENCH_MODEL;
    double seconds = 3.0;
    double limit = 120.0;
    int rounds = 3;
    int delayMs = 300;
    int threads = 0;
    unsigned busyProcesses = hardwareThreads();
    std::vector<long> spins = {300000, 0};
    std::vector<long> teamSizes = {0};
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--child") child = true;
        else if (i + 1 < argc && arg == "--model") model = argv[++i];
        else if (i + 1 < argc && arg == "--seconds") seconds = std::stod(argv[++i]);
        else if (i + 1 < argc && arg == "--rounds") rounds = std::stoi(argv[++i]);
        else if (i + 1 < argc && arg == "--limit") limit = std::stod(argv[++i]);
        else if (i + 1 < argc && arg == "--delay") delayMs = std::stoi(argv[++i]);
        else if (i + 1 < argc && arg == "--team") threads = std::stoi(argv[++i]);
        else if (i + 1 < argc && arg == "--busy") busyProcesses = static_cast<unsigned>(std::stoul(argv[++i]));
        else if (i + 1 < argc && arg == "--spins") spins = numberList(argv[++i]);
        else if (i + 1 < argc && arg == "--threads") teamSizes = numberList(argv[++i]);
        else {
            std::fprintf(stderr, "unknown option: %s\n", arg.c_str());
            return 2;
        }
    }
    if (!fs::exists(model)) {
        std::fprintf(stderr, "model not found: %s (build the zd_bench_models target)\n", model.c_str());
        return 2;
    }
    const fs::path wav = fs::temp_directory_path() / "zd-bench-busy.wav";
    if (child) return measure(model, wav, threads, rounds, limit, delayMs, busyProcesses);

    writeWav(wav, seconds);
    std::vector<Policy> policies = {{"program (GOMP_SPINCOUNT=" ZD_OPENMP_SPIN_COUNT ")", ""}};
    for (long spin : spins) {
        if (spin == 0) policies.push_back({"passive", "OMP_WAIT_POLICY=passive"});
        else if (spin == 300000) policies.push_back({"libgomp default (spin 300000)", "GOMP_SPINCOUNT=300000"});
        else policies.push_back({"GOMP_SPINCOUNT=" + std::to_string(spin), "GOMP_SPINCOUNT=" + std::to_string(spin)});
    }

    std::printf("model %s, %.1f s of audio, %u cores, %u busy processes, %d rounds (busy rounds stop after %.0f s), "
                "load arrives %d ms in; load average %.2f\n",
                fs::path(model).filename().c_str(), seconds, hardwareThreads(), busyProcesses, rounds, limit,
                delayMs, loadAverage());
    std::printf("%-34s %7s %10s %10s %10s %7s %7s\n", "policy", "threads", "quiet ms", "busy ms", "arrives ms",
                "busy/q", "arr/q");
    for (const Policy& policy : policies) {
        for (long team : teamSizes) {
            std::string command = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT " + policy.environment + " '" +
                                  fs::canonical("/proc/self/exe").string() + "' --child --model '" + model +
                                  "' --rounds " + std::to_string(rounds) + " --limit " + std::to_string(limit) +
                                  " --delay " + std::to_string(delayMs) + " --team " + std::to_string(team) +
                                  " --busy " + std::to_string(busyProcesses);
            FILE* pipe = ::popen(command.c_str(), "r");
            double quiet = NAN, busy = NAN, arrives = NAN;
            if (pipe != nullptr) {
                if (std::fscanf(pipe, "%lf %lf %lf", &quiet, &busy, &arrives) != 3) quiet = busy = arrives = NAN;
                ::pclose(pipe);
            }
            const std::string teamName = team == 0 ? "program" : std::to_string(team);
            std::printf("%-34s %7s %10.1f %10.1f %10.1f %7.2f %7.2f\n", policy.name.c_str(), teamName.c_str(), quiet,
                        busy, arrives, busy / quiet, arrives / quiet);
            std::fflush(stdout);
        }
    }
    fs::remove(wav);
    return 0;
}
