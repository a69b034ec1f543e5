#pragma once

#include <optional>
#include <string>

#include "platform/linux/x11/x11_workspace.h"
#include "platform/workspace.h"

namespace zd {

// The front application on KDE Plasma: KWin names its active window, native Wayland ones
// included, to a small script of ours that it runs on asking (its scripting service on the session
// bus) and that sends the window back to a private connection of this object; the window is then
// matched to its desktop entry as the X11 workspace matches one. Each question takes a few
// round trips to KWin (about 5 ms) and waits for the answer for up to half a second; without an
// answer (KWin's scripting is off) the X11 workspace names the Xwayland windows as before. Any
// thread.
class KWinWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<int> activeWindowProcessIdentifier() override;
    std::optional<ScreenFrame> focusedOutputFrame() override;
    std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) override;
    std::optional<std::string> bundleName(const std::string& bundleURL) override;
    std::optional<AppIcon> iconForFile(const std::string& path) override;

    struct ActiveWindow {
        int pid = 0;
        std::string windowClass, windowInstance;
        // The output that holds it.
        std::optional<ScreenFrame> output;
    };
    // The window in the script's report; none when no window is active or the report is not one.
    static std::optional<ActiveWindow> activeWindowIn(const std::string& report);

private:
    // KWin's report of its active window; none when KWin did not answer.
    std::optional<std::string> report();

    X11Workspace entries_;
};

}  // namespace zd
