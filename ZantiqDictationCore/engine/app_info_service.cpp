/*
 * Assembles the AppInfo of the front application. Names and icon come from the workspace's active
 * application and its desktop entry. The window title comes from walking up the accessibility tree
 * from the focused element to the nearest element whose role is "AXWindow".
 */
#include "engine/app_info_service.h"

namespace zd {
namespace {

// A broken tree could point back at itself; no real window is this deep.
constexpr int kMaxAncestors = 256;

}  // namespace

AppInfoService::AppInfoService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                               std::shared_ptr<Workspace> workspace)
    : accessibilityService_(std::move(accessibilityService)), workspace_(std::move(workspace)) {}

AppInfo AppInfoService::currentAppInfo() {
    // Without an accessibility service a null element is passed, and the title is not looked for.
    return currentAppInfo(accessibilityService_ ? accessibilityService_->systemWideFocusedElement() : AccessiblePtr());
}

AppInfo AppInfoService::currentAppInfo(const AccessiblePtr& focused) {
    AppInfo info;
    // Without a workspace only the document title can be filled in.
    std::optional<RunningApplication> app = workspace_ ? workspace_->activeApplication() : std::nullopt;
    if (app) {
        info.localizedName = app->localizedName;
        info.bundleIdentifier = app->bundleIdentifier;
        if (info.bundleIdentifier) {
            // The display name is set only when the bundle identifier resolves to a desktop entry.
            if (auto url = workspace_->desktopEntryPath(*info.bundleIdentifier)) info.displayName = workspace_->desktopEntryName(*url);
        }
        if (app->desktopEntryFile) info.icon = workspace_->iconOfDesktopEntry(*app->desktopEntryFile);
    }
    if (accessibilityService_) info.documentTitle = windowTitle(focused);
    return info;
}

std::optional<std::string> AppInfoService::windowTitle(AccessiblePtr element) {
    // The walk ends at a null parent or after 256 steps, so a cycle in the tree gives no title
    // rather than a hang.
    for (int depth = 0; element && depth < kMaxAncestors; ++depth) {
        if (accessibilityService_->attribute<std::string>(element, AccessibleProperty::role) == "AXWindow") {
            auto title = accessibilityService_->attribute<std::string>(element, AccessibleProperty::title);
            // The nearest window decides: an empty or unreadable title gives none, and no further
            // ancestors are searched.
            if (title && !title->empty()) return title;
            return std::nullopt;
        }
        element = accessibilityService_->parent(element);
    }
    return std::nullopt;
}

}  // namespace zd
