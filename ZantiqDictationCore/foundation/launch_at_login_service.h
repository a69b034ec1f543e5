#pragma once

#include <memory>

#include "foundation/launch_at_login_error.h"
#include "foundation/launch_at_login_service_protocol.h"
#include "foundation/logger_protocol.h"
#include "platform/login_item.h"

namespace zd {

// The application's own login item. Keeps no state: every call asks the desktop session afresh,
// on the caller's thread, and nothing is retried.
class LaunchAtLoginService : public LaunchAtLoginServiceProtocol {
public:
    // Throws std::invalid_argument without the item or the logger.
    LaunchAtLoginService(std::shared_ptr<LoginItem> item, std::shared_ptr<LoggerProtocol> logger);

    // True only for the status "enabled"; an item that still awaits approval reads false.
    bool isEnabled() const override;
    std::expected<void, Error> enable() override;
    std::expected<void, Error> disable() override;

private:
    std::shared_ptr<LoginItem> item_;
    std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace zd
