// Launch to splash: the time from starting the program to the X server mapping its first window,
// for this build's program and, alternating with it in every round, another build given with
// --other (an earlier commit, say). Each launch gets an empty home, configuration, data and runtime
// folder of its own and no OpenMP settings, and is ended once its window shows. Needs an X display
// without a window manager (a window manager maps frames, not the program's windows):
//
//   scripts/ci-services -- build/bin/zd_bench_launch [--rounds N] [--other PATH]
#include "platform/linux/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long windowPid(Display* display, Window window, Atom pidAtom) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr && items == 1 && format == 32) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
}


// One launch: ms from the spawn to the map of a top-level window of the program; NaN on failure.
double launch(Display* display, const std::string& program) {
    char pattern[] = "/tmp/zd-bench-launch-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return NAN;
    const fs::path home = pattern;
    for (const char* dir : {"config", "data", "cache", "runtime"}) fs::create_directories(home / dir);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("OMP_") || entry.starts_with("GOMP_") || entry.starts_with("HOME=") ||
            entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
            entry.starts_with("XDG_CACHE_HOME=") || entry.starts_with("XDG_RUNTIME_DIR="))
            continue;
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    XSync(display, True);  // drop the events of earlier launches
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    double ms = NAN;
    if (spawned == 0) {
        const auto deadline = start + std::chrono::seconds(30);
        while (std::isnan(ms) && Clock::now() < deadline) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && windowPid(display, event.xmap.window, pidAtom) == pid) {
                    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    break;
                }
            }
            if (!std::isnan(ms)) break;
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::string other;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rounds") rounds = std::stoi(argv[i + 1]);
        else if (arg == "--other") other = argv[i + 1];
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    // Windows come and go while they are looked at: their errors end nothing.
    auto trap = std::make_unique<zd::X11ErrorTrap>(display);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::vector<std::string> programs{ZD_PROGRAM};
    if (!other.empty()) programs.push_back(other);
    std::vector<std::vector<double>> times(programs.size());
    for (int round = 0; round <= rounds; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % programs.size();
            const double ms = launch(display, programs[i]);
            if (std::isnan(ms)) {
                std::fprintf(stderr, "%s showed no window\n", programs[i].c_str());
                return 1;
            }
            if (round > 0) times[i].push_back(ms);  // round 0 fills the page cache
        }
    }
    std::printf("launch to the first window, %d alternating rounds (ms):\n", rounds);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const auto [low, high] = std::ranges::minmax(times[i]);
        std::printf("  %-60s median %7.1f (%.1f-%.1f)\n", programs[i].c_str(), median(times[i]), low, high);
    }
    if (programs.size() == 2) {
        std::vector<double> differences;
        for (std::size_t k = 0; k < times[0].size(); ++k) differences.push_back(times[1][k] - times[0][k]);
        std::printf("  other - this build, median of the rounds' differences: %.1f ms\n", median(differences));
    }
    trap.reset();
    XCloseDisplay(display);
    return 0;
}
