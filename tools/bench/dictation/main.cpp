// The whole program under the desktop services, as a user meets it: the real ZantiqDictation binary,
// signed in against the stand-in service, with a text field of another program focused and more
// accessible programs running beside it. Dictations are driven with XTEST keys and the virtual
// microphone; the field is watched through AT-SPI text-changed events. Measures:
//  1. latency from the stop key press to the text visible in the field, split into hotkey to stop
//     handled, stop+convert, transcription, context, request and paste-visible (medians);
//  2. CPU of the program and of the focused program while recording, against the focused program
//     idle, and of the idle program (and its wake-ups) over a quiet spell;
//  3. resident memory and threads of the program after the first dictation and after the last.
// Run under scripts/ci-services (with --wm openbox for a window manager); see tools/bench/README.md.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "program_home.h"
#include "bench_backends.h"
#include "engine/completion_service.h"
#include "engine/context_service.h"
#include "foundation/hotkey_preset.h"
#include "foundation/keychain.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/accessible.h"
#include "platform/app_resources.h"
#include "platform/clipboard.h"
#include "platform/key_poster.h"
#include "platform/settings.h"
#include "platform/linux/atspi/atspi_thread.h"
#include "platform/workspace.h"
#include "runtime/call_budget.h"
#include "runtime/uuid.h"
#include "service/keychain_service.h"
#include "standin_server.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace zd;

namespace {

using zd::bench::median;

double msOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// The monotonic clock in ms; the same clock in every process of the machine.
double monotonicMs(Clock::time_point t) { return msOf(t.time_since_epoch()); }

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A program started without a shell; `ready` waits for the line "ready" on its output.
struct Child {
    pid_t pid = -1;
    int out = -1;

    static Child spawn(const std::vector<std::string>& args, const std::string& errorLog = "/dev/null",
                       bool append = false) {
        Child child;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return child;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(),
                                         O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
        if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        child.out = fds[0];
        return child;
    }

    bool ready(std::chrono::milliseconds timeout = 20s) {
        std::string seen;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && seen.find("ready") == std::string::npos) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen.find("ready") != std::string::npos;
    }

    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (out >= 0) ::close(out);
        pid = -1;
    }
};

// CPU time of a process's threads, in seconds, from the scheduler's nanosecond accounting
// (/proc/<pid>/stat counts whole clock ticks, too coarse for an idle program).
double cpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

// A "Name:  value" line of /proc/<pid>/status as a number (kB for the memory lines).
long statusValue(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return -1;
}

// Wake-ups of all the process's threads: their voluntary context switches summed.
long wakeUps(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    return total;
}

// The name the program's threads carry when they have none of their own.
constexpr const char* kUnnamedThreads = "ZantiqDictation";

// CPU time (ms) and wake-ups of each thread name (threads of one name summed).
struct ThreadUse {
    double cpuMs = 0;
    long wakeUps = 0;
};
std::map<std::string, ThreadUse> useByThread(pid_t pid) {
    std::map<std::string, ThreadUse> result;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Threads without a name of their own carry the program's; its main thread is "main".
        if (task.path().filename() == std::to_string(pid)) name = "main";
        ThreadUse& use = result[name];
        std::ifstream sched(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (sched >> ns) use.cpuMs += static_cast<double>(ns) / 1e6;
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakeUps += std::stol(line.substr(24));
        }
    }
    return result;
}

// What each thread used between two looks: "name:CPU ms/wake-ups" for the threads that ran.
std::string useBetween(const std::map<std::string, ThreadUse>& before, const std::map<std::string, ThreadUse>& after) {
    std::string out;
    for (const auto& [name, use] : after) {
        const auto then = before.find(name);
        const ThreadUse was = then == before.end() ? ThreadUse{} : then->second;
        const double ms = use.cpuMs - was.cpuMs;
        const long woke = use.wakeUps - was.wakeUps;
        if (ms < 0.05 && woke <= 0) continue;
        char entry[160];
        std::snprintf(entry, sizeof entry, " %s:%.1f/%ld", name.c_str(), ms, woke);
        out += entry;
    }
    return out;
}

// Presses a chord with XTEST; the time is taken when the key-down reached the server.
Clock::time_point pressKeys(Display* display, const std::vector<KeySym>& chord) {
    std::vector<KeyCode> codes;
    for (KeySym sym : chord) codes.push_back(XKeysymToKeycode(display, sym));
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    const auto pressed = Clock::now();
    std::this_thread::sleep_for(30ms);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    return pressed;
}

// The field's text-changed events, heard on the thread that alone uses AT-SPI in this process
// (the program's own AtspiThread, which the context service below uses too).
class InsertWatcher {
public:
    explicit InsertWatcher(pid_t target) : target_(target) {
        (*zd::bench::sessionThreads().accessibility).call<bool>("the accessibility registry", "text-changed events", Clock::now() + 20s, [this] {
            listener_ = atspi_event_listener_new(&InsertWatcher::onEvent, this, nullptr);
            return listener_ && atspi_event_listener_register(listener_, "object:text-changed:insert", nullptr);
        });
    }
    ~InsertWatcher() {
        (*zd::bench::sessionThreads().accessibility).call<bool>("the accessibility registry", "text-changed events", Clock::now() + 20s, [this] {
            if (!listener_) return true;
            atspi_event_listener_deregister(listener_, "object:text-changed:insert", nullptr);
            g_object_unref(listener_);
            listener_ = nullptr;
            return true;
        });
    }
    // The monotonic time of the latest insertion into the target's field; 0 before any.
    double lastInsertMs() const { return lastInsertMs_.load(); }

    // Gathers the cursor context with the program's context service and its budget, as a
    // dictation does; the time it took in ms.
    double gatherContext() {
        const auto begin = Clock::now();
        TextContext gathered;
        {
            CallBudget budget(CompletionService::contextBudget);
            gathered = context_.gatherContext();
        }
        appName_ = gathered.appName.value_or("(none)");
        return msOf(Clock::now() - begin);
    }
    std::string appName() const { return appName_; }

private:
    static void onEvent(AtspiEvent* event, void* data) {
        const double now = monotonicMs(Clock::now());
        auto* self = static_cast<InsertWatcher*>(data);
        if (event->source && atspi_accessible_get_process_id(event->source, nullptr) == static_cast<guint>(self->target_))
            self->lastInsertMs_ = now;
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    pid_t target_;
    ContextService context_{zd::bench::sessionBackends().accessibility, zd::bench::sessionBackends().clipboard, zd::bench::sessionBackends().keyPoster,
                            zd::bench::sessionBackends().workspace, Logger::shared()};
    std::string appName_;
    AtspiEventListener* listener_ = nullptr;  // on the AtspiThread
    std::atomic<double> lastInsertMs_{0};
};

// The monotonic clock (ms) of each "Recording started" line of the program's log, in order.
std::vector<double> recordingStartsIn(const fs::path& log) {
    std::vector<double> result;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("Recording started; monotonic clock ");
        double ms = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "Recording started; monotonic clock %lf", &ms) == 1)
            result.push_back(ms);
    }
    return result;
}

// The latest beat of the program's main-queue heartbeat among the beats due between `from` and
// `to` (monotonic ms), from the file its MainThreadWatch writes: when it was due and how late it
// ran (the main thread was busy or waiting all that time); a lateness of 0 when none was late.
struct Stall {
    double due = 0, late = 0;
};
Stall longestStall(const fs::path& watch, double from, double to) {
    std::ifstream in(watch);
    Stall longest;
    double due = 0, late = 0;
    while (in >> due >> late) {
        if (due >= from && due <= to && late > longest.late) longest = {due, late};
    }
    return longest;
}

// One "Dictation timing" line of the program's log.
struct Timing {
    double stopConvert = -1, transcription = -1, completion = -1, insertion = -1, stopAt = -1, insertionAt = -1;
};

std::vector<Timing> timingsIn(const fs::path& log) {
    std::vector<Timing> result;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("Dictation timing (ms): ");
        if (at == std::string::npos) continue;
        Timing t;
        double total = 0;
        if (std::sscanf(line.c_str() + at,
                        "Dictation timing (ms): stop+convert %lf, transcription %lf, completion request %lf, "
                        "insertion %lf, total %lf; monotonic clock at stop %lf, at insertion %lf",
                        &t.stopConvert, &t.transcription, &t.completion, &t.insertion, &total, &t.stopAt,
                        &t.insertionAt) == 7)
            result.push_back(t);
    }
    return result;
}

// The step of a dictation that was running at `at` (monotonic ms, after its start key press):
// its start, the recording (from its "Recording started" line to the stop key press), the steps
// of the program's "Dictation timing" line, and what follows the insertion (the clipboard's
// restore).
std::string stepAt(double at, double recordingStart, double stopPressed, const Timing& t) {
    const double converted = t.stopAt + t.stopConvert, transcribed = converted + t.transcription,
                 completed = transcribed + t.completion, inserted = t.insertionAt + t.insertion;
    if (at < recordingStart) return "starting the recording";
    if (at < stopPressed) return "recording";
    if (at < t.stopAt) return "stop key to stop handled";
    if (at < converted) return "stop+convert";
    if (at < transcribed) return "transcription";
    if (at < completed) return "completion request";
    if (at < t.insertionAt) return "before the insertion";
    if (at < inserted) return "insertion";
    return "after the insertion (the clipboard's restore)";
}

struct Options {
    fs::path program, textTarget, model;
    int extraApps = 20;
    int dictations = 10;
    int idleSeconds = 60;
    int settleSeconds = 5;  // from the launch to the idle window
    bool hungTarget = false;  // the focused program stopped (SIGSTOP) after each stop key
};

// What the idle program used over a window: CPU (% of one core), wake-ups per second, and each
// thread name's share ("name:CPU ms/wake-ups").
struct Idle {
    double cpu = 0, wakeUps = 0;
    std::string threads;
};
Idle measureIdle(pid_t pid, int seconds) {
    const double cpu0 = cpuSeconds(pid);
    const long wakes0 = wakeUps(pid);
    const auto byThread0 = useByThread(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Idle idle;
    idle.cpu = (cpuSeconds(pid) - cpu0) / seconds * 100;
    idle.wakeUps = static_cast<double>(wakeUps(pid) - wakes0) / seconds;
    idle.threads = useBetween(byThread0, useByThread(pid));
    return idle;
}

// Starts the program, its standard error appended to `log`, with the main-queue heartbeat
// writing to `watch`, or without the heartbeat when `watch` is empty; waits `settle` seconds
// (the splash, the start-up check, the set-up). False when it ended meanwhile.
bool launchProgram(Child& program, const fs::path& executable, const fs::path& log, const fs::path& watch, int settle) {
    if (watch.empty()) unsetenv("ZD_MAIN_THREAD_WATCH");
    else setenv("ZD_MAIN_THREAD_WATCH", watch.c_str(), 1);
    program = Child::spawn({executable.string()}, log.string(), /*append=*/true);
    unsetenv("ZD_MAIN_THREAD_WATCH");
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    return program.pid > 0 && ::waitpid(program.pid, nullptr, WNOHANG) == 0;
}

// Ends the program as its user does, `ZantiqDictation --quit`; the ms it took to end, or -1 when
// it had not ended 30 s later (it is then ended with SIGTERM).
double quitProgram(Child& program, const fs::path& executable, const fs::path& log) {
    const auto begin = Clock::now();
    Child quit = Child::spawn({executable.string(), "--quit"}, log.string(), /*append=*/true);
    ::waitpid(quit.pid, nullptr, 0);
    quit.pid = -1;
    if (quit.out >= 0) ::close(quit.out);
    while (Clock::now() - begin < 30s) {
        if (::waitpid(program.pid, nullptr, WNOHANG) == program.pid) {
            program.pid = -1;
            if (program.out >= 0) ::close(program.out);
            program.out = -1;
            return msOf(Clock::now() - begin);
        }
        std::this_thread::sleep_for(5ms);
    }
    program.end();
    return -1;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: zd_bench_dictation [--model FILE|random-tiny384] [--extra-apps N] [--dictations N] "
                 "[--idle-seconds S] [--settle S] [--hung-target]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.program = ZD_PROGRAM;
    options.textTarget = ZD_TEXT_TARGET;
    options.model = ZD_SCRIPTED_MODEL;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hung-target") {
            options.hungTarget = true;
            continue;
        }
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (a == "--model") options.model = value == "random-tiny384" ? fs::path(ZD_BENCH_MODEL) : fs::path(value);
        else if (a == "--extra-apps") options.extraApps = std::max(0, std::atoi(value.c_str()));
        else if (a == "--dictations") options.dictations = std::max(1, std::atoi(value.c_str()));
        else if (a == "--idle-seconds") options.idleSeconds = std::max(1, std::atoi(value.c_str()));
        else if (a == "--settle") options.settleSeconds = std::max(5, std::atoi(value.c_str()));
        else usage();
    }
    if (!fs::exists(options.model)) {
        std::fprintf(stderr, "no model at %s\n", options.model.c_str());
        return 1;
    }

    // A home of the program's own: configuration, settings, model; the stand-in service.
    const auto made = bench::makeProgramHome("zd-bench-dictation", options.model);
    if (!made) return 1;
    const fs::path home = made->home;
    const std::string speech = (home / "speech.wav").string();
    run("espeak-ng -w '" + speech + "' 'testing the dictation from end to end' 2>/dev/null");

    // The other accessible programs, then the focused field.
    std::vector<Child> children;
    for (int i = 0; i < options.extraApps; ++i) {
        children.push_back(Child::spawn({options.textTarget.string(), "--text", "extra " + std::to_string(i),
                                         "--title", "Extra " + std::to_string(i)}));
        if (!children.back().ready()) {
            std::fprintf(stderr, "extra program %d did not start\n", i);
            return 1;
        }
    }
    Child target = Child::spawn({options.textTarget.string(), "--widget", "text", "--title", "Dictation target"});
    if (!target.ready()) {
        std::fprintf(stderr, "the text target did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(500ms);

    // The field's insertions; also where the cursor context is gathered for comparison (the program
    // times its context only together with the request).
    InsertWatcher watcher(target.pid);
    watcher.gatherContext();  // warms the caches, as the program's first dictation does

    const fs::path programLog = home / "program.log";
    const fs::path mainThreadWatch = home / "main-thread.watch";
    // The idle program in a launch of its own without the heartbeat, whose beats every 5 ms would
    // be most of what an idle program does; then the launch the dictations use, with it, idle over
    // the same window: the difference is the heartbeat's own cost. A longer settle leaves the
    // start-up work (model preload, update check) out of the idle windows.
    Child program;
    if (!launchProgram(program, options.program, programLog, {}, options.settleSeconds)) {
        std::fprintf(stderr, "the program ended early; its log: %s\n", programLog.c_str());
        return 1;
    }
    const Idle idle = measureIdle(program.pid, options.idleSeconds);
    const double quitWithout = quitProgram(program, options.program, programLog);
    if (!launchProgram(program, options.program, programLog, mainThreadWatch, options.settleSeconds)) {
        std::fprintf(stderr, "the program ended early; its log: %s\n", programLog.c_str());
        return 1;
    }
    const Idle idleWithHeartbeat = measureIdle(program.pid, options.idleSeconds);
    // The focused program idle, for comparison with it while we record.
    const double targetIdle0 = cpuSeconds(target.pid);
    const auto targetIdleBegin = Clock::now();
    std::this_thread::sleep_for(3s);
    const double targetIdle =
        (cpuSeconds(target.pid) - targetIdle0) / std::chrono::duration<double>(Clock::now() - targetIdleBegin).count() * 100;

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const std::vector<KeySym> hotkey{XK_Control_L, XK_space};
    std::vector<double> hotkeyToStop, pasteVisible, endToEnd, programWhileRecording, targetWhileRecording;
    std::map<std::string, ThreadUse> recordingUse;  // summed over the dictations' recordings
    double recordingTotal = 0;
    long rssFirst = -1, rssLast = -1, threadsFirst = -1, threadsLast = -1;
    std::vector<Timing> timings;
    std::vector<double> context, requestOnly;
    std::vector<double> toRecordingStart, stalls;
    std::vector<std::string> stallSteps;
    bool targetStopped = false;
    for (int d = 1; d <= options.dictations; ++d) {
        const double startPressed = monotonicMs(pressKeys(display, hotkey));
        // Hotkey to recording start: the program's "Recording started" line of this dictation.
        const auto startDeadline = Clock::now() + 30s;
        while (recordingStartsIn(programLog).size() < static_cast<std::size_t>(d) && Clock::now() < startDeadline)
            std::this_thread::sleep_for(2ms);
        const auto starts = recordingStartsIn(programLog);
        if (starts.size() < static_cast<std::size_t>(d)) {
            std::fprintf(stderr, "dictation %d did not start recording; the program's log: %s\n", d, programLog.c_str());
            return 1;
        }
        toRecordingStart.push_back(starts[static_cast<std::size_t>(d) - 1] - startPressed);
        // The earlier dictation's paste waits for the stopped program: it runs again now.
        if (std::exchange(targetStopped, false)) ::kill(target.pid, SIGCONT);
        std::this_thread::sleep_for(800ms);
        const auto recordingBegin = Clock::now();
        const double program0 = cpuSeconds(program.pid), target0 = cpuSeconds(target.pid);
        const auto recordingUse0 = useByThread(program.pid);
        run("paplay --device=" + envOr("ZD_VMIC_FEED_SINK", "vmic_feed") + " '" + speech + "'");
        const double recordingSeconds = std::chrono::duration<double>(Clock::now() - recordingBegin).count();
        programWhileRecording.push_back((cpuSeconds(program.pid) - program0) / recordingSeconds * 100);
        for (const auto& [name, use] : useByThread(program.pid)) {
            const auto then = recordingUse0.find(name);
            const ThreadUse was = then == recordingUse0.end() ? ThreadUse{} : then->second;
            recordingUse[name].cpuMs += use.cpuMs - was.cpuMs;
            recordingUse[name].wakeUps += use.wakeUps - was.wakeUps;
        }
        recordingTotal += recordingSeconds;
        targetWhileRecording.push_back((cpuSeconds(target.pid) - target0) / recordingSeconds * 100);

        const double before = watcher.lastInsertMs();
        const double pressed = monotonicMs(pressKeys(display, hotkey));
        if (options.hungTarget) targetStopped = ::kill(target.pid, SIGSTOP) == 0;
        const auto deadline = Clock::now() + 600s;  // a random-weights model on a busy machine is slow
        while (timingsIn(programLog).size() < static_cast<std::size_t>(d) && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        timings = timingsIn(programLog);
        if (timings.size() < static_cast<std::size_t>(d)) {
            std::fprintf(stderr, "dictation %d did not finish; the program's log: %s\n", d, programLog.c_str());
            return 1;
        }
        // The paste shows in the field a moment after the program logged its insertion.
        // (Not while the program is stopped: then it shows once it runs again.)
        const auto visibleDeadline = Clock::now() + (targetStopped ? 0s : 3s);
        while (watcher.lastInsertMs() == before && Clock::now() < visibleDeadline) std::this_thread::sleep_for(5ms);
        const Timing& t = timings.back();
        hotkeyToStop.push_back(t.stopAt - pressed);
        if (watcher.lastInsertMs() != before) {
            pasteVisible.push_back(watcher.lastInsertMs() - t.insertionAt);
            endToEnd.push_back(watcher.lastInsertMs() - pressed);
        }
        std::this_thread::sleep_for(1500ms);  // the clipboard's restore, then a quiet moment
        // The context as the program gathers it, in the same moment's conditions (the stopped
        // program's costs the budget; it is not measured then).
        if (!targetStopped) {
            const double contextMs = watcher.gatherContext();
            context.push_back(contextMs);
            requestOnly.push_back(t.completion - contextMs);
        }
        // The main thread's longest stall from this dictation's start press to now, and the step
        // that was running when the late beat was due.
        const Stall stall = longestStall(mainThreadWatch, startPressed, monotonicMs(Clock::now()));
        stalls.push_back(stall.late);
        stallSteps.push_back(stall.late > 0 ? stepAt(stall.due, starts[static_cast<std::size_t>(d) - 1],
                                                     pressed, t)
                                            : "none");
        std::printf("  dictation %d: hotkey to recording start %.1f ms, longest main-thread stall %.1f ms (due at "
                    "monotonic %.1f ms, during %s)\n",
                    d, toRecordingStart.back(), stalls.back(), stall.due, stallSteps.back().c_str());
        std::fflush(stdout);
        if (d == 1) {
            rssFirst = statusValue(program.pid, "VmRSS:");
            threadsFirst = statusValue(program.pid, "Threads:");
        }
        if (d == options.dictations) {
            rssLast = statusValue(program.pid, "VmRSS:");
            threadsLast = statusValue(program.pid, "Threads:");
        }
    }
    if (std::exchange(targetStopped, false)) ::kill(target.pid, SIGCONT);
    XCloseDisplay(display);

    auto column = [&](double Timing::*field) {
        std::vector<double> values;
        for (const auto& t : timings) values.push_back(t.*field);
        return median(values);
    };
    const double contextMs = median(context);
    const double completionMs = column(&Timing::completion);
    const std::string appName = watcher.appName();
    std::printf("dictation, %d dictations, %d extra accessible programs, model %s, focused program \"%s\"%s\n",
                options.dictations, options.extraApps, options.model.filename().c_str(), appName.c_str(),
                options.hungTarget ? ", stopped (SIGSTOP) after each stop key until the next recording started" : "");
    std::printf("  main thread (aims <= 50): hotkey to recording start median %.1f ms, max %.1f ms; longest stall "
                "during a dictation median %.1f ms, max %.1f ms\n",
                median(toRecordingStart), *std::max_element(toRecordingStart.begin(), toRecordingStart.end()),
                median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    const auto worst = std::max_element(stalls.begin(), stalls.end()) - stalls.begin();
    std::printf("    the longest stall came during %s (dictation %td)\n", stallSteps[static_cast<std::size_t>(worst)].c_str(),
                worst + 1);
    std::printf("  medians (ms; aim <= 50 for all but transcription and request):\n");
    std::printf("    hotkey to stop handled   %7.1f\n", median(hotkeyToStop));
    std::printf("    stop+convert             %7.1f\n", column(&Timing::stopConvert));
    std::printf("    transcription            %7.1f\n", column(&Timing::transcription));
    std::printf("    context                  %7.1f  (the program's context service, run here after each dictation)\n",
                contextMs);
    std::printf("    request                  %7.1f  (each dictation's completion request less its context; the whole "
                "%.1f)\n",
                median(requestOnly), completionMs);
    std::printf("    paste-visible            %7.1f  (insertion start to the field's text-changed event; %zu of %d seen)\n",
                median(pasteVisible), pasteVisible.size(), options.dictations);
    std::printf("    key press to text shown  %7.1f\n", median(endToEnd));
    std::printf("  CPU while recording (%% of one core, median): program %.1f (with the model preload), focused program %.1f "
                "(idle %.1f)\n",
                median(programWhileRecording), median(targetWhileRecording), targetIdle);
    std::string recordingThreads;
    for (const auto& [name, use] : recordingUse) {
        if (use.cpuMs / recordingTotal < 0.05 && use.wakeUps <= 0) continue;
        char entry[160];
        std::snprintf(entry, sizeof entry, " %s:%.1f/%.0f", name.c_str(), use.cpuMs / recordingTotal,
                      static_cast<double>(use.wakeUps) / recordingTotal);
        recordingThreads += entry;
    }
    std::printf("    by thread (CPU ms/wake-ups per second of recording):%s\n", recordingThreads.c_str());
    // The model preload runs on the inference thread, which has no name of its own (nor have the
    // pool's workers): capture is everything else (the main thread, the sound thread, Qt's X thread).
    double unnamedMs = 0, captureMs = 0;
    for (const auto& [name, use] : recordingUse) (name == kUnnamedThreads ? unnamedMs : captureMs) += use.cpuMs;
    std::printf("    capture alone %.1f %% (aim <= 5); the unnamed threads, where the model preload runs, %.1f %%\n",
                captureMs / recordingTotal / 10, unnamedMs / recordingTotal / 10);
    std::printf("  idle program over %d s from %d s after its launch, without the heartbeat: CPU %.3f %% (aim <= 0.1), "
                "%.1f wake-ups/s\n",
                options.idleSeconds, options.settleSeconds, idle.cpu, idle.wakeUps);
    std::printf("    by thread (CPU ms/wake-ups over the %d s):%s\n", options.idleSeconds, idle.threads.c_str());
    std::printf("    the 5 ms heartbeat's cost (the launch with it, idle as long): CPU %+.3f %% (%.3f %%), %+.1f wake-ups/s "
                "(%.1f)\n",
                idleWithHeartbeat.cpu - idle.cpu, idleWithHeartbeat.cpu, idleWithHeartbeat.wakeUps - idle.wakeUps,
                idleWithHeartbeat.wakeUps);
    std::printf("  resident memory: after dictation 1 %.1f MB, after dictation %d %.1f MB (ratio %.2f; aim <= 1.2); "
                "threads %ld -> %ld\n",
                rssFirst / 1024.0, options.dictations, rssLast / 1024.0,
                rssFirst > 0 ? static_cast<double>(rssLast) / static_cast<double>(rssFirst) : 0.0, threadsFirst,
                threadsLast);
    std::fflush(stdout);

    const double quitWith = quitProgram(program, options.program, programLog);
    auto quitText = [](double ms) {
        char text[64];
        if (ms < 0) return std::string("did not end within 30 s (ended with SIGTERM)");
        std::snprintf(text, sizeof text, "ended in %.0f ms", ms);
        return std::string(text);
    };
    std::printf("  --quit: without the heartbeat %s; with it %s\n", quitText(quitWithout).c_str(),
                quitText(quitWith).c_str());
    std::fflush(stdout);
    target.end();
    for (auto& child : children) child.end();
    (void)KeychainService(bench::sessionKeychain()).clearTokens();
    made->server->stop();
    std::error_code ec;
    fs::remove_all(home, ec);
    std::_Exit(0);  // the shared services' threads need no orderly end
}
