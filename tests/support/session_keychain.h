#pragma once

#include <memory>

#include "foundation/config_manager.h"
#include "foundation/keychain.h"
#include "platform/linux/desktop_backends.h"
#include "support/session_backends.h"

// Header-only.
namespace zd::test {

// The keychain of the session this test program runs in, as the program's root makes its own:
// over the session's keyring on the keyring thread of the test program's backends
// (sessionThreads), with the program's configuration. Made on first use, for the whole program.
inline std::shared_ptr<Keychain> sessionKeychain() {
    static const auto keychain =
        std::make_shared<Keychain>(DesktopBackends::makeSecretStore(sessionThreads()), ConfigManager::shared());
    return keychain;
}

}  // namespace zd::test
