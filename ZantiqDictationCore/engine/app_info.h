#pragma once

#include <optional>
#include <string>

#include "platform/workspace.h"

namespace zd {

// What the context capture knows of the application in front.
struct AppInfo {
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier;
    // The application's own name from its desktop entry.
    std::optional<std::string> displayName;
    // Title of the window that holds the focused element.
    std::optional<std::string> documentTitle;
    std::optional<AppIcon> icon;

    bool operator==(const AppInfo&) const = default;
};

}  // namespace zd
