#pragma once

#include <expected>
#include <memory>

#include "runtime/error.h"

namespace zd {

// The application's own entry in the desktop session's list of programs started at login.
class LoginItem {
public:
    // The numeric values follow the system status codes the launch-at-login service reads.
    enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    virtual ~LoginItem() = default;

    // Asked afresh on every call; never fails (an unreadable entry reads as not registered).
    virtual Status status() const = 0;
    // Registers the running program to start at login; replaces an earlier registration.
    virtual std::expected<void, Error> registerItem() = 0;
    // Removes the registration; removing one that does not exist succeeds.
    virtual std::expected<void, Error> unregisterItem() = 0;
    // What a login runs, as one command line of a shell, for a session that starts programs only
    // from a line of its own configuration (sway's "exec"). The same command as the registration:
    // from a build folder it starts the program's service with it. An error when nothing that
    // would work can be started.
    virtual std::expected<std::string, Error> shellCommand() const = 0;

    // The running application's login item (an XDG autostart entry on Linux).
    static std::shared_ptr<LoginItem> mainApp();
};

}  // namespace zd
