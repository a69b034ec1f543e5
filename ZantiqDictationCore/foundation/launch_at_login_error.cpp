/*
 * Texts of a login-item failure; the user text carries the case's number, 0 for registration and 1
 * for unregistration.
 */
#include "foundation/launch_at_login_error.h"

namespace zd {

std::string LaunchAtLoginError::userMessage() const {
    return "The operation couldn\u2019t be completed. (ZantiqDictationCore.LaunchAtLoginError error " +
           std::to_string(static_cast<int>(value_)) + ".)";
}

std::string LaunchAtLoginError::plainDescription() const {
    return value_ == registrationFailed ? "registrationFailed" : "unregistrationFailed";
}

}  // namespace zd
