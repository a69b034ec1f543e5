#pragma once

#include <mutex>

#include "platform/workspace.h"

typedef struct _XDisplay Display;

namespace zd {

// The front application under X11: the window in _NET_ACTIVE_WINDOW (the input focus when no window
// manager publishes one), its _NET_WM_PID and WM_CLASS, matched to the application's desktop entry.
class X11Workspace final : public Workspace {
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) override;
    std::optional<std::string> bundleName(const std::string& bundleURL) override;
    std::optional<AppIcon> iconForFile(const std::string& path) override;

private:
    std::mutex mutex_;
    Display* display_ = nullptr;
};

}  // namespace zd
