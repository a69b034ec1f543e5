#pragma once

// The desktop's backends for the benchmarks: made once for the session the benchmark runs in, as
// the program's root makes them, logging to the system log.
#include <memory>

#include "foundation/config_manager.h"
#include "foundation/keychain.h"
#include "foundation/logger.h"
#include "platform/desktop_session.h"
#include "platform/linux/desktop_backends.h"
#include "platform/log_sink.h"
#include "platform/settings.h"

namespace zd::bench {

inline std::shared_ptr<Logger> backendLog() {
    static const auto logger = std::make_shared<Logger>(true, LogSink::system(), std::string("com.zantiqdictation.bench"));
    return logger;
}

// The threads the backends talk to other programs on, started once, never stopped.
inline const BackendThreads& sessionThreads() {
    static const auto* const threads = new BackendThreads(BackendThreads::start(backendLog()));
    return *threads;
}

inline const DesktopBackends& sessionBackends() {
    static const DesktopBackends backends =
        DesktopBackends::make(DesktopSession::current(), backendLog(), Settings::shared(), sessionThreads());
    return backends;
}

// The keychain of the session, as the program's root makes its own: over the session's keyring on
// the backends' keyring thread, with the program's configuration. Made on first use.
inline std::shared_ptr<Keychain> sessionKeychain() {
    static const auto keychain =
        std::make_shared<Keychain>(DesktopBackends::makeSecretStore(sessionThreads()), ConfigManager::shared());
    return keychain;
}

}  // namespace zd::bench
