#pragma once

#include <expected>

#include "runtime/error.h"

namespace zd {

// Starting the application at login, as the preferences and the first run switch it.
class LaunchAtLoginServiceProtocol {
public:
    virtual ~LaunchAtLoginServiceProtocol() = default;
    // The application is registered and enabled as a login item.
    virtual bool isEnabled() const = 0;
    // Registers the application; fails with LaunchAtLoginError::registrationFailed.
    virtual std::expected<void, Error> enable() = 0;
    // Removes the registration; fails with LaunchAtLoginError::unregistrationFailed.
    virtual std::expected<void, Error> disable() = 0;
};

}  // namespace zd
