#pragma once

#include <functional>

namespace zd {

// Work that must run however the process ends: at a normal exit, and on SIGTERM, SIGINT or SIGHUP
// (after which the signal's default action ends the process). Signals whose handling the
// application has already taken over are left alone; its own quit path then reaches exit().
// In an AddressSanitizer build a signal's end looks for leaks after the hooks, as exit() does,
// and ends with LeakSanitizer's status (23) instead of the signal when it finds any.
struct TerminationHooks {
    static void add(std::function<void()> hook);
    // Runs every hook once (later calls do nothing).
    static void runAll();
};

}  // namespace zd
