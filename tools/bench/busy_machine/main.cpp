// Transcription while other programs want the CPUs, for libgomp's default wait (what the program
// runs with) against a shorter spin (GOMP_SPINCOUNT=30000) and passive waiting, with the program's
// own team choice (the CPUs free when a transcription starts) and its guard in all three.
//
// Each round starts one process per arm (libgomp reads its policy once per process), in an order
// that rotates between rounds; each process loads the model once and transcribes the same speech
// (espeak-ng) in every scenario:
//   quiet         nothing else runs (beyond what the machine runs anyway);
//   busy          one busy process per CPU from the start, in this program's session;
//   busy-other    the same, each in a session of its own (another scheduler autogroup);
//   arrives       those start --delay ms (300) after the transcription did, in this session;
//   arrives-other the same in sessions of their own;
//   pinned        half as many busy processes, each pinned to the upper half of the CPUs.
// It prints per arm and scenario the median, lowest and highest time, the teams chosen and how
// often the guard stopped the spinning; then the program against passive waiting (aim <= 1.1 when
// busy and when the load arrives), against the shorter spin and against its quiet time (both to
// compare: with every CPU busy no team beats one thread, see README.md).
//
//   zd_bench_busy [--model PATH] [--seconds S] [--rounds N] [--delay MS]
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <whisper.h>

#include "bench_support.h"
#include "engine/whisper_wrapper.h"
#include "platform/cpu_availability.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using zd::bench::median;

const char* const kScenarios[] = {"quiet", "busy", "busy-other", "arrives", "arrives-other", "pinned"};

// Processes that each keep a CPU busy; they start stopped and die with the benchmark.
class BusyProcesses {
public:
    BusyProcesses(int count, bool ownSession, const std::vector<int>& pinnedTo) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (ownSession) ::setsid();
                if (!pinnedTo.empty()) {
                    cpu_set_t set;
                    CPU_ZERO(&set);
                    for (int cpu : pinnedTo) CPU_SET(cpu, &set);
                    ::sched_setaffinity(0, sizeof set, &set);
                }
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
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, WUNTRACED);
    }
    std::vector<pid_t> pids_;
};

// Child: one transcription per scenario; prints "scenario ms team throttled" lines.
int measure(const std::string& model, const fs::path& wav, int delayMs) {
    const auto cpus = zd::CpuAvailability::system()->allowedCpus();
    const int count = static_cast<int>(cpus.size());
    const std::vector<int> upperHalf(cpus.begin() + count / 2, cpus.end());
    BusyProcesses same(count, false, {}), other(count, true, {}), pinned(count - count / 2, false, upperHalf);

    auto wrapper = std::make_shared<zd::WhisperWrapper>();
    whisper_context* context = wrapper->initializeWhisperContextFromFile(model);
    if (context == nullptr) return 1;
    auto run = [&](const char* scenario) {
        const auto start = Clock::now();
        const auto outcome = wrapper->performTranscriptionWithContext(context, wav.string(), "en");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!outcome) return false;
        std::printf("%s %.1f %d %d\n", scenario, ms, wrapper->lastTeamSize(), wrapper->lastTeamThrottled() ? 1 : 0);
        std::fflush(stdout);
        return true;
    };
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    bool ok = run("warm-up");
    for (const std::string scenario : kScenarios) {
        if (!ok) break;
        settle();
        BusyProcesses* load = scenario == "quiet"                                  ? nullptr
                              : scenario == "busy" || scenario == "arrives"         ? &same
                              : scenario == "busy-other" || scenario == "arrives-other" ? &other
                                                                                    : &pinned;
        const bool arrives = scenario.starts_with("arrives");
        if (load != nullptr && !arrives) load->start();
        std::thread arrival;
        if (arrives) {
            arrival = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                load->start();
            });
        }
        ok = run(scenario.c_str());
        if (arrival.joinable()) arrival.join();
        if (load != nullptr) load->stop();
    }
    whisper_free(context);
    return ok ? 0 : 1;
}

struct Result {
    std::vector<double> ms;
    std::vector<int> teams;
    int throttled = 0;
};

std::string describe(const Result& r) {
    if (r.ms.empty()) return "-";
    const auto [low, high] = std::ranges::minmax(r.ms);
    std::string teams;
    for (int team : r.teams) teams += (teams.empty() ? "" : ",") + std::to_string(team);
    char text[160];
    std::snprintf(text, sizeof text, "%8.1f (%7.1f-%7.1f) teams %s, guard %d/%zu", median(r.ms), low, high,
                  teams.c_str(), r.throttled, r.ms.size());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model = ZD_BENCH_MODEL;
    double seconds = 5.0;
    int rounds = 3;
    int delayMs = 300;
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--child") child = true;
        else if (i + 1 < argc && arg == "--model") model = argv[++i];
        else if (i + 1 < argc && arg == "--seconds") seconds = std::stod(argv[++i]);
        else if (i + 1 < argc && arg == "--rounds") rounds = std::stoi(argv[++i]);
        else if (i + 1 < argc && arg == "--delay") delayMs = std::stoi(argv[++i]);
        else {
            std::fprintf(stderr, "unknown option: %s\n", arg.c_str());
            return 2;
        }
    }
    if (!fs::exists(model)) {
        std::fprintf(stderr, "model not found: %s (build the zd_bench_models target)\n", model.c_str());
        return 2;
    }
    const fs::path wav = fs::temp_directory_path() / ("zd-bench-busy-" + std::to_string(child ? ::getppid() : ::getpid()) + ".wav");
    if (child) return measure(model, wav, delayMs);
    if (!zd::bench::writeSpeechWav(wav, seconds)) {
        std::fprintf(stderr, "espeak-ng or sox is missing\n");
        return 2;
    }

    struct Arm {
        const char* name;
        const char* environment;
        std::map<std::string, Result> results;
    };
    Arm arms[] = {{"program", nullptr, {}}, {"spin 30000", "GOMP_SPINCOUNT=30000", {}},
                  {"passive", "OMP_WAIT_POLICY=passive", {}}};
    constexpr int kArms = 3;
    std::vector<std::string> base;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string e = *entry;
        if (!e.starts_with("OMP_") && !e.starts_with("GOMP_")) base.push_back(e);
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < kArms; ++k) {
            Arm& arm = arms[(round + k) % kArms];
            std::vector<std::string> env = base;
            if (arm.environment != nullptr) env.push_back(arm.environment);
            const auto result = zd::bench::runProcess(
                {self, "--child", "--model", model, "--delay", std::to_string(delayMs)}, env);
            std::istringstream lines(result.output);
            std::string scenario;
            double ms;
            int team, throttled;
            while (lines >> scenario >> ms >> team >> throttled) {
                if (scenario == "warm-up") continue;
                Result& r = arm.results[scenario];
                r.ms.push_back(ms);
                r.teams.push_back(team);
                r.throttled += throttled;
            }
            if (result.ms < 0) std::fprintf(stderr, "round %d, %s: the child failed\n", round, arm.name);
        }
    }
    fs::remove(wav);

    std::printf("model %s, %.1f s of speech, %zu CPUs allowed, %d rounds, load arrives %d ms in; "
                "load average %.2f at the end\n",
                fs::path(model).filename().c_str(), seconds, zd::CpuAvailability::system()->allowedCpus().size(),
                rounds, delayMs, zd::bench::loadAverage());
    const double quiet = median(arms[0].results["quiet"].ms);
    for (const Arm& arm : arms) {
        std::printf("%s:\n", arm.name);
        for (const std::string scenario : kScenarios) {
            const auto found = arm.results.find(scenario);
            if (found == arm.results.end()) continue;
            std::printf("  %-14s %s\n", scenario.c_str(), describe(found->second).c_str());
        }
    }
    std::printf("%-14s %12s %12s %12s\n", "scenario", "prog/passive", "prog/spin", "prog/quiet");
    for (const std::string scenario : kScenarios) {
        const double program = median(arms[0].results[scenario].ms);
        std::printf("%-14s %12.2f %12.2f %12.2f\n", scenario.c_str(), program / median(arms[2].results[scenario].ms),
                    program / median(arms[1].results[scenario].ms), program / quiet);
    }
    std::printf("aims: busy and arrives (both sessions) program / passive <= 1.1; pinned: a team of %zu "
                "(program / spin and program / quiet: to compare)\n",
                zd::CpuAvailability::system()->allowedCpus().size() / 2);
    return 0;
}
