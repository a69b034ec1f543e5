#include "platform/termination_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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
