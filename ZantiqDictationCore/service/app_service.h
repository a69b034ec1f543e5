#pragma once

#include <functional>
#include <memory>

#include "foundation/logger_protocol.h"
#include "service/app_start_result.h"
#include "service/auth_service_protocol.h"

namespace zd {

// The start-up session check: refreshes the stored session and says whether the user stays signed
// in. Only a missing refresh token or a refused one asks for a logout.
class AppService : public std::enable_shared_from_this<AppService> {
public:
    static std::shared_ptr<AppService> make(std::shared_ptr<AuthServiceProtocol> authService,
                                            std::shared_ptr<LoggerProtocol> logger);
    virtual ~AppService() = default;

    // Calls `completion` exactly once: at once on the calling thread without a refresh token,
    // otherwise on the thread where the refresh reports.
    virtual void handleAppStart(std::function<void(AppStartResult)> completion);

protected:
    AppService(std::shared_ptr<AuthServiceProtocol> authService, std::shared_ptr<LoggerProtocol> logger);
    virtual void handleTokenRefreshError(const Error& error, const std::function<void(AppStartResult)>& completion);

private:
    std::shared_ptr<AuthServiceProtocol> authService_;
    std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace zd
