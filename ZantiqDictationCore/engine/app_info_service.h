#pragma once

#include <memory>

#include "engine/accessibility_service.h"
#include "engine/app_info.h"
#include "platform/workspace.h"

namespace zd {

class AppInfoServiceProtocol {
public:
    virtual ~AppInfoServiceProtocol() = default;
    virtual AppInfo currentAppInfo() = 0;
    // The same, with the focused element the caller has just found: finding it is a search of the
    // desktop here, not worth doing twice for one context.
    virtual AppInfo currentAppInfo(const AccessiblePtr& focused) {
        (void)focused;
        return currentAppInfo();
    }
};

// Describes the front application; the window title comes from the accessibility tree when an
// accessibility service is given.
class AppInfoService final : public AppInfoServiceProtocol {
public:
    AppInfoService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                   std::shared_ptr<Workspace> workspace);

    AppInfo currentAppInfo() override;
    AppInfo currentAppInfo(const AccessiblePtr& focused) override;

    const std::shared_ptr<AccessibilityServiceProtocol>& accessibilityService() const { return accessibilityService_; }

private:
    std::optional<std::string> windowTitle(AccessiblePtr element);

    std::shared_ptr<AccessibilityServiceProtocol> accessibilityService_;
    std::shared_ptr<Workspace> workspace_;
};

}  // namespace zd
