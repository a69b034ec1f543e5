#pragma once

#include <chrono>
#include <functional>

namespace zd {

// Work that must run however the process ends: at a normal exit, and on SIGTERM, SIGINT or SIGHUP
// (after which the signal ends the process). Signals that the process was started with ignored, or
// whose handling the application has already taken over, are left alone.
// In an AddressSanitizer build a signal's end looks for leaks after the hooks, as exit() does,
// and ends with LeakSanitizer's status (23) instead of the signal when it finds any.
struct TerminationHooks {
    static void add(std::function<void()> hook);
    // Runs every hook once; a call while another thread runs them returns once they have run (a
    // hook's own call returns at once).
    static void runAll();

    // While alive, a terminating signal asks the program for its orderly end instead of ending it
    // at once: `askToQuit` runs on the signal thread with the signal's number and only posts the
    // request to the main loop. The program then ends through exit() as after its own quit, and
    // the hooks' run at exit ends the process with the signal (so does a signal that comes after
    // the loop, on the way to exit()). Should exit() not come within `limit` of the signal (a
    // frozen main thread), the hooks run on the signal thread and the signal ends the process
    // there. A second signal ends the process at once, after the hooks.
    class QuitOnSignal {
    public:
        QuitOnSignal(std::function<void(int signal)> askToQuit, std::chrono::milliseconds limit);
        ~QuitOnSignal();
        QuitOnSignal(const QuitOnSignal&) = delete;
        QuitOnSignal& operator=(const QuitOnSignal&) = delete;
    };
};

}  // namespace zd
