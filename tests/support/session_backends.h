#pragma once

#include <memory>
#include <string>

#include "platform/backend_log.h"
#include "platform/desktop_session.h"
#include "platform/linux/desktop_backends.h"
#include "platform/log_sink.h"
#include "platform/settings.h"

// Header-only, and below the foundation layer: the platform's own tests use it too.
namespace zd::test {

// The log the tests hand the desktop's backends: the system log (the journal, or stderr), always
// on, so that a failing row shows what a backend said.
inline BackendLogPtr backendLog() {
    struct SystemLog final : BackendLog {
        void write(LogType type, const std::string& message) override {
            LogSink::system()->write(
                LogEntry{.subsystem = "com.zantiqdictation.tests", .category = "Default", .type = type, .message = message});
        }
    };
    static const BackendLogPtr log = std::make_shared<SystemLog>();
    return log;
}

// The threads the backends talk to the accessibility bus, the sound server and the keyring on,
// started once for the test program as the program's root starts them for its run. Never stopped:
// they run until the process exits (the accessibility thread is stopped then, before the
// libraries' own finalisers).
inline const BackendThreads& sessionThreads() {
    static const auto* const threads = new BackendThreads(BackendThreads::start(backendLog()));
    return *threads;
}

// The desktop's backends for the session this test program runs in, made once for the program
// as the program's root makes them for its run, over the test program's standard settings store.
inline const DesktopBackends& sessionBackends() {
    static const DesktopBackends backends =
        DesktopBackends::make(DesktopSession::current(), backendLog(), Settings::shared(), sessionThreads());
    return backends;
}

}  // namespace zd::test
