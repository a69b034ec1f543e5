#pragma once

#include <memory>
#include <optional>
#include <string>

namespace zd {

// An application icon: a freedesktop icon-theme name or an absolute image path, as the
// application's desktop entry names it. The user interface turns it into pixels.
struct AppIcon {
    std::string name;
    bool operator==(const AppIcon&) const = default;
};

// The application that owns the active window.
struct RunningApplication {
    int pid = 0;
    std::optional<std::string> localizedName;
    // The desktop-entry id ("org.gnome.gedit"), the application's stable identifier.
    std::optional<std::string> bundleIdentifier;
    // The desktop entry file the application was matched to.
    std::optional<std::string> desktopEntryFile;
    // The active window's class and instance names (WM_CLASS) and the program's file name.
    std::optional<std::string> windowClass;
    std::optional<std::string> windowInstance;
    std::optional<std::string> executableName;
    // True when the desktop entry says the application is a terminal emulator.
    bool isTerminal = false;
    // True while a window of the application owns the primary selection: text is selected in it.
    bool holdsPrimarySelection = false;
};

// A rectangle in the desktop's logical coordinates, those of the program's windows.
struct ScreenFrame {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenFrame&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<RunningApplication> activeApplication() = 0;
    // The process of the active window as the window manager names it, without matching the
    // application to its desktop entry; none without a window manager or a process id.
    virtual std::optional<int> activeWindowPid() {
        auto app = activeApplication();
        if (!app || app->pid <= 0) return std::nullopt;
        return app->pid;
    }
    // The frame of the output (monitor) that holds the focused window, where the desktop tells
    // (sway, KWin); none elsewhere, where the screen under the pointer stands for it.
    virtual std::optional<ScreenFrame> focusedOutputFrame() { return std::nullopt; }
    // The desktop entry file of the application with that identifier.
    virtual std::optional<std::string> desktopEntryPath(const std::string& bundleIdentifier) = 0;
    // The application's own (unlocalised) name from the desktop entry at that path.
    virtual std::optional<std::string> desktopEntryName(const std::string& desktopEntryFile) = 0;
    // The icon of the desktop entry at that path.
    virtual std::optional<AppIcon> iconOfDesktopEntry(const std::string& path) = 0;
};

}  // namespace zd
