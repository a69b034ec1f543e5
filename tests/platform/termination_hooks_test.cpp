// How a terminating signal ends a process whose main loop can be asked to quit: each case runs in
// a process of its own (a death test), which the signals end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/termination_hooks.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

void say(const char* text) { [[maybe_unused]] auto written = ::write(2, text, std::strlen(text)); }

struct SignalledEnd {
    const char* name;
    bool mainLoopAnswers;  // false: the main thread never comes back to its loop
    int signals;           // SIGTERMs sent, one after the other
    std::chrono::milliseconds limit;
};

// A process with one termination hook whose main loop is the read of the quit request; the end
// it reaches once `end.signals` SIGTERMs have been sent. The hook and the quit say so on stderr.
[[noreturn]] void endBySignals(const SignalledEnd& end) {
    int requests[2];
    if (::pipe(requests) != 0) std::_Exit(3);
    ::signal(SIGTERM, SIG_DFL);  // a signal the process was started with ignored is left alone
    TerminationHooks::add([] { say("hook\n"); });
    TerminationHooks::QuitOnSignal quitOnSignal(
        [&](int signo) {
            const char byte = static_cast<char>(signo);
            [[maybe_unused]] auto written = ::write(requests[1], &byte, 1);
        },
        end.limit);
    // A signal a process sends itself has come before kill() returns: each is one signal.
    for (int i = 0; i < end.signals; ++i) ::kill(::getpid(), SIGTERM);
    if (!end.mainLoopAnswers)
        for (;;) ::pause();
    char asked = 0;
    while (::read(requests[0], &asked, 1) != 1) {
    }
    if (asked == SIGTERM) say("quit on SIGTERM\n");
    std::exit(0);
}

// The main loop that answers ends the run itself, then the hooks run once and the signal ends the
// process; a frozen one is waited for up to the limit, a second signal not at all (its limit here
// is longer than the test's own: only the second signal can end it).
TEST(TerminationHooks, ATerminatingSignalEndsTheRunThroughTheMainLoopOrWithoutIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SignalledEnd ends[] = {
        {"main loop answers", true, 1, 1h},
        {"main thread frozen past the limit", false, 1, 50ms},
        {"main thread frozen, signalled twice", false, 2, 1h},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        EXPECT_EXIT(endBySignals(end), ::testing::KilledBySignal(SIGTERM),
                    ::testing::StrEq(end.mainLoopAnswers ? "quit on SIGTERM\nhook\n" : "hook\n"));
    }
}

}  // namespace
}  // namespace zd
