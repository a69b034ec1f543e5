#include "platform/termination_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// A sanitizer build with LeakSanitizer (AddressSanitizer's builds) looks for leaks before a
// signal ends the process; see install().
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

struct State {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
    std::atomic<bool> ran{false};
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

void install() {
    auto& s = state();
    std::atexit([] { TerminationHooks::runAll(); });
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
    std::thread([] {
        unsigned char byte = 0;
        while (read(state().pipe[0], &byte, 1) < 0) {
        }
        TerminationHooks::runAll();
#ifdef ZD_LEAK_CHECK_BEFORE_SIGNAL
        // The signal's own action ends the process without the exit-time leak check, so it runs
        // here; leaks found end the process with LeakSanitizer's exit status instead of the
        // signal, so that whoever sent it sees them.
        if (__lsan_do_recoverable_leak_check() != 0) _exit(23);
#endif
        signal(byte, SIG_DFL);
        raise(byte);
    }).detach();
}

}  // namespace

void TerminationHooks::add(std::function<void()> hook) {
    static std::once_flag once;
    std::call_once(once, install);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hooks.push_back(std::move(hook));
}

void TerminationHooks::runAll() {
    auto& s = state();
    if (s.ran.exchange(true)) return;
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(s.mutex);
        hooks = s.hooks;
    }
    for (auto& hook : hooks) hook();
}

}  // namespace zd
