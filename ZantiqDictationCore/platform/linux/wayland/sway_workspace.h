#pragma once

#include <memory>
#include <string>

#include "platform/linux/x11/x11_workspace.h"
#include "platform/workspace.h"

namespace zd {

// The front application on sway: the focused window in sway's tree (over its IPC socket), a
// native Wayland program by its application id, an Xwayland one by its X11 class and instance,
// matched to the application's desktop entry the way the X11 workspace matches a window.
class SwayWorkspace final : public Workspace {
public:
    explicit SwayWorkspace(std::string socketPath);

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<int> activeWindowProcessIdentifier() override;
    std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) override;
    std::optional<std::string> bundleName(const std::string& bundleURL) override;
    std::optional<AppIcon> iconForFile(const std::string& path) override;
    std::optional<ScreenFrame> focusedOutputFrame() override;

    struct FocusedWindow {
        int pid = 0;
        std::string windowClass, windowInstance;
    };
    // The focused window in a reply to GET_TREE; none when no window has the focus.
    static std::optional<FocusedWindow> focusedWindow(const std::string& tree);
    // The rectangle of the focused output in a reply to GET_OUTPUTS; none when none is focused.
    static std::optional<ScreenFrame> focusedOutput(const std::string& outputs);

private:
    std::string socketPath_;
    X11Workspace entries_;
};

}  // namespace zd
