/*
 * Forwards each request to the login item and maps any failure to a LaunchAtLoginError, logging
 * the system's error first.
 */
#include "foundation/launch_at_login_service.h"

#include <stdexcept>

namespace zd {

LaunchAtLoginService::LaunchAtLoginService(std::shared_ptr<LoginItem> item, std::shared_ptr<LoggerProtocol> logger)
    : item_(std::move(item)), logger_(std::move(logger)) {
    // The item is checked first, so when neither is given the message names the login item.
    if (!item_) throw std::invalid_argument("LaunchAtLoginService needs a login item");
    if (!logger_) throw std::invalid_argument("LaunchAtLoginService needs a logger");
}

bool LaunchAtLoginService::isEnabled() const { return item_->status() == LoginItem::Status::enabled; }

std::expected<void, Error> LaunchAtLoginService::enable() {
    if (auto result = item_->registerItem(); !result) {
        // The system's error is written out for the log and not passed on.
        logger_->error("Failed to enable launch at login: " + result.error().plainDescription());
        return std::unexpected(Error(LaunchAtLoginError(LaunchAtLoginError::registrationFailed)));
    }
    return {};
}

std::expected<void, Error> LaunchAtLoginService::disable() {
    // As in enable(), the underlying error is logged and replaced by unregistrationFailed.
    if (auto result = item_->unregisterItem(); !result) {
        logger_->error("Failed to disable launch at login: " + result.error().plainDescription());
        return std::unexpected(Error(LaunchAtLoginError(LaunchAtLoginError::unregistrationFailed)));
    }
    return {};
}

}  // namespace zd
