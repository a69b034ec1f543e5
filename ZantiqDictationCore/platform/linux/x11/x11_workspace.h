#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/linux/x11/x11_display.h"
#include "platform/workspace.h"

typedef struct _XDisplay Display;

namespace zd {

// The front application under X11: the window in _NET_ACTIVE_WINDOW (the input focus when no window
// manager publishes one), its _NET_WM_PID and WM_CLASS, matched to the application's desktop entry.
class X11Workspace final : public Workspace {
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<RunningApplication> activeApplication() override;
    std::optional<int> activeWindowPid() override;
    std::optional<std::string> desktopEntryPath(const std::string& bundleIdentifier) override;
    std::optional<std::string> desktopEntryName(const std::string& desktopEntryFile) override;
    std::optional<AppIcon> iconOfDesktopEntry(const std::string& path) override;

    // The application of a window a compositor describes: its process, class and instance (a
    // Wayland program's application id serves as both), matched to its desktop entry.
    RunningApplication applicationFor(int pid, const std::string& wmClass, const std::string& wmInstance);

private:
    RunningApplication describe(int pid, const std::string& wmClass, const std::string& wmInstance);
    struct Match {
        std::optional<std::string> id, path, localizedName;
        bool isTerminal = false;
        std::chrono::steady_clock::time_point found;
    };
    // Matching a window to its desktop entry may read every entry on the system; the answer for a
    // window class is kept for a while (several reads happen for one dictation).
    Match matchEntry(const std::string& wmClass, const std::string& wmInstance, const std::string& executable);
    Display* display();

    std::mutex mutex_;
    X11Connection connection_;
    Display* display_ = nullptr;  // connection_'s, while it lasts
    std::map<std::tuple<std::string, std::string, std::string>, Match> matches_;
};

}  // namespace zd
