#include "platform/termination_hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A sanitizer build with LeakSanitizer (AddressSanitizer's builds) looks for leaks before a
// signal ends the process; see endWithSignal().
#if defined(ZD_SANITIZER_BUILD) && defined(__SANITIZE_ADDRESS__)
#define ZD_LEAK_CHECK_BEFORE_SIGNAL 1
#elif defined(ZD_SANITIZER_BUILD) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZD_LEAK_CHECK_BEFORE_SIGNAL 1
#endif
#endif
#ifdef ZD_LEAK_CHECK_BEFORE_SIGNAL
#include <sanitizer/lsan_interface.h>
#endif

namespace zd {
namespace {

enum class Run { notYet, running, done };

struct State {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
    // How a signal asks for the orderly end, while a QuitOnSignal lives; `orderly` stays once
    // one has lived: the program is then on its way to exit() whenever a signal comes.
    std::function<void(int)> askToQuit;
    std::chrono::milliseconds limit{0};
    bool orderly = false;

    std::mutex runMutex;
    std::condition_variable ran;
    Run run = Run::notYet;
    std::thread::id runner;

    // The signal that asked for the end, 0 while none has; and whether the end (the hooks, then
    // the signal) has been taken on, by exit() or by the signal thread: only one of them ends it.
    std::atomic<int> signalled{0};
    std::atomic<bool> endTaken{false};
    int pipe[2] = {-1, -1};
};

State& state() {
    static auto* s = new State;  // alive through exit()
    return *s;
}

void onSignal(int signo) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] auto written = write(state().pipe[1], &byte, 1);
}

// Ends the process with `signo`'s default action, on whichever thread calls it.
[[noreturn]] void endWithSignal(int signo, bool leakCheck) {
#ifdef ZD_LEAK_CHECK_BEFORE_SIGNAL
    // The signal's own action ends the process without the exit-time leak check, so it runs
    // here; leaks found end the process with LeakSanitizer's exit status instead of the signal,
    // so that whoever sent it sees them.
    if (leakCheck && __lsan_do_recoverable_leak_check() != 0) _exit(23);
#else
    (void)leakCheck;
#endif
    signal(signo, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
    _exit(128 + signo);
}

// The next signal's number, waiting no longer than `limit` when one is given.
std::optional<int> nextSignal(std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int timeout = -1;
        if (limit) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            timeout = static_cast<int>(left.count());
        }
        pollfd readable{state().pipe[0], POLLIN, 0};
        // Interrupted, or the limit reached (checked above).
        if (poll(&readable, 1, timeout) <= 0 || !(readable.revents & POLLIN)) continue;
        unsigned char byte = 0;
        if (read(state().pipe[0], &byte, 1) == 1) return byte;
    }
}

void endOnSignals() {
    auto& s = state();
    const int signo = *nextSignal(std::nullopt);
    s.signalled.store(signo);
    const bool exitHadBegun = s.endTaken.load();
    bool second = false;
    if (!exitHadBegun) {
        std::chrono::milliseconds limit{0};
        bool orderly = false;
        {
            std::lock_guard lock(s.mutex);
            if (s.askToQuit) s.askToQuit(signo);
            orderly = s.orderly;
            limit = s.limit;
        }
        if (orderly) second = nextSignal(limit).has_value();
        // Not at exit() by the limit, or told again: the end is taken here.
        if (!s.endTaken.exchange(true)) {
            TerminationHooks::runAll();
            endWithSignal(signo, true);
        }
    }
    // exit() has taken the end on. Once it saw the signal, it ends the process with it after the
    // hooks, unless a second signal comes first; one that came while exit() was under way may
    // not have been seen there, so it ends the process itself once the hooks have run.
    if (!exitHadBegun && !second) nextSignal(std::nullopt);
    TerminationHooks::runAll();
    endWithSignal(signo, false);
}

void atExit() {
    auto& s = state();
    if (s.endTaken.exchange(true)) {
        // The signal thread has taken the end on (the orderly end came too late, or a second
        // signal): the process ends there, with the signal, and must not end here first.
        TerminationHooks::runAll();
        for (;;) pause();
    }
    TerminationHooks::runAll();
    if (const int signo = s.signalled.load()) endWithSignal(signo, true);
}

void install() {
    auto& s = state();
    std::atexit(atExit);
    if (pipe2(s.pipe, O_CLOEXEC) != 0) return;
    bool any = false;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
        any = true;
    }
    if (!any) return;
    std::thread(endOnSignals).detach();
}

void installOnce() {
    static std::once_flag once;
    std::call_once(once, install);
}

}  // namespace

void TerminationHooks::add(std::function<void()> hook) {
    installOnce();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hooks.push_back(std::move(hook));
}

void TerminationHooks::runAll() {
    auto& s = state();
    {
        std::unique_lock lock(s.runMutex);
        if (s.run == Run::done) return;
        if (s.run == Run::running) {
            if (s.runner != std::this_thread::get_id()) s.ran.wait(lock, [&] { return s.run == Run::done; });
            return;
        }
        s.run = Run::running;
        s.runner = std::this_thread::get_id();
    }
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(s.mutex);
        hooks = s.hooks;
    }
    for (auto& hook : hooks) hook();
    {
        std::lock_guard lock(s.runMutex);
        s.run = Run::done;
    }
    s.ran.notify_all();
}

TerminationHooks::QuitOnSignal::QuitOnSignal(std::function<void(int)> askToQuit, std::chrono::milliseconds limit) {
    installOnce();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.askToQuit = std::move(askToQuit);
    s.limit = limit;
    s.orderly = true;
}

TerminationHooks::QuitOnSignal::~QuitOnSignal() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.askToQuit = nullptr;
}

}  // namespace zd
