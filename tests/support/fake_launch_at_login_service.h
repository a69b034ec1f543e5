#pragma once

#include <expected>
#include <string>
#include <vector>

#include "foundation/launch_at_login_error.h"
#include "foundation/launch_at_login_service_protocol.h"
#include "runtime/error.h"

namespace zd::test {

// A login item that is only a flag: records each "enable"/"disable" asked of it, and fails them
// (as the desktop's registration would) while `failing` is set. The test thread only.
class FakeLaunchAtLoginService : public LaunchAtLoginServiceProtocol {
public:
    bool enabled = false;
    bool failing = false;
    std::vector<std::string> calls;

    bool isEnabled() const override { return enabled; }
    std::expected<void, Error> enable() override {
        calls.push_back("enable");
        if (failing) return std::unexpected(Error(LaunchAtLoginError(LaunchAtLoginError::registrationFailed)));
        enabled = true;
        return {};
    }
    std::expected<void, Error> disable() override {
        calls.push_back("disable");
        if (failing) return std::unexpected(Error(LaunchAtLoginError(LaunchAtLoginError::unregistrationFailed)));
        enabled = false;
        return {};
    }
};

}  // namespace zd::test
