#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zd::test {

// True when the suite runs in CI (CI=true, as CI systems set it): a missing desktop service or
// package is then a failure, where elsewhere it skips the test with the reason. The one reading
// of CI for every test.
bool inCi();

// Cheap probes of the desktop services scripts/ci-services starts: environment plus one quick
// connection, no libraries beyond libc (and dbus-send for bus names).
bool hasDisplay();        // an X server answers at $DISPLAY
bool hasSessionBus();     // the D-Bus session bus accepts connections
bool hasPulse();          // a PulseAudio server socket accepts connections
bool hasSecretService();  // org.freedesktop.secrets is owned on the session bus
bool hasAtspi();          // org.a11y.Bus is owned on the session bus

// Whether `name` is owned on the session bus.
bool sessionBusHasName(const std::string& name);

// For a test that must change what the whole process shares (GIO keeps one session bus
// connection per process): runs this test program again for the tests of `filter` alone, with
// `flag` set in its environment. True in that process, where the test's body runs; in the one
// that started it, expects it to pass and returns false.
bool runsInAProcessOfItsOwn(const char* flag, const std::string& filter);

}  // namespace zd::test

// Use at the top of a test (or SetUp) that needs a desktop service: fails under CI=true,
// skips with the reason elsewhere.
#define ZD_REQUIRE_SERVICE(available, reason)                                              \
    do {                                                                                   \
        if (!(available)) {                                                                \
            if (::zd::test::inCi()) {                                                    \
                FAIL() << "required desktop service missing under CI: " << (reason);       \
            } else {                                                                       \
                GTEST_SKIP() << "desktop service not available: " << (reason)              \
                             << " (run the tests through scripts/ci-services)";            \
            }                                                                              \
        }                                                                                  \
    } while (0)

// Use at the top of a test that needs a program or data a package installs: fails under CI=true
// (scripts/setup installs it there), skips with the reason elsewhere.
#define ZD_REQUIRE_INSTALLED(available, what)                                              \
    do {                                                                                   \
        if (!(available)) {                                                                \
            if (::zd::test::inCi()) {                                                      \
                FAIL() << (what) << " is not installed (scripts/setup installs it)";       \
            } else {                                                                       \
                GTEST_SKIP() << (what) << " is not installed";                             \
            }                                                                              \
        }                                                                                  \
    } while (0)
