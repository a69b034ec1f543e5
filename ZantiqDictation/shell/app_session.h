#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/error.h"
#include "service/app_start_result.h"

namespace zd {

class AppUpdater;

// The account and the run as the application delegate sees them at launch and logout.
class AppSession {
public:
    virtual ~AppSession() = default;

    virtual bool hasRefreshToken() = 0;
    virtual bool isFullyAuthenticated() = 0;
    // Why the keyring cannot be asked for the session ("The keyring is not available: ..."), none
    // when it answers.
    virtual std::optional<std::string> keyringProblem() { return std::nullopt; }
    virtual std::expected<void, Error> logout(std::optional<Error> error) = 0;
    // The start-up session check; blocks the calling thread (not the main one), then calls `done`.
    virtual void handleAppStart(std::function<void(AppStartResult)> done) = 0;
    virtual std::expected<void, Error> enableLaunchAtLogin() = 0;
    // `closure` runs on the main queue once the network monitor has its first answer.
    virtual void executeWhenNetworkInitialized(std::function<void(bool)> closure) = 0;
    // May make none (no update checks then).
    virtual std::shared_ptr<AppUpdater> makeUpdater() = 0;
    // Ends the application.
    virtual void terminate() = 0;
};

}  // namespace zd
