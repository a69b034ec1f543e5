#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend_log.h"
#include "platform/linux/x11/x11_workspace.h"
#include "platform/workspace.h"
#include "runtime/task_queue.h"

namespace zd {

// The front application on sway: the focused window in sway's tree (over its IPC socket), a
// native Wayland program by its application id, an Xwayland one by its X11 class and instance,
// matched to the application's desktop entry the way the X11 workspace matches a window.
//
// Any thread. Each question to sway ends by a deadline of our own (`questionLimit`, whatever is
// left of the caller's CallBudget: the answer naming the focused window is worth its wait), answered or not: a stopped or busy sway is logged and taken as
// unanswered. The main thread never asks sway itself: focusedOutputFrame() there answers from sway's
// last answer, and a question on a thread of this object's own refreshes it for the next call. The
// first one goes out when the object is made, and another whenever sway tells of a workspace
// gaining the focus (on another output, say), to a connection of this object's own that listens
// for its events.
class SwayWorkspace final : public Workspace {
public:
    static constexpr std::chrono::milliseconds questionLimit{500};

    SwayWorkspace(std::string socketPath, BackendLogPtr log);
    ~SwayWorkspace() override;

    std::optional<RunningApplication> activeApplication() override;
    std::optional<int> activeWindowPid() override;
    std::optional<std::string> desktopEntryPath(const std::string& bundleIdentifier) override;
    std::optional<std::string> desktopEntryName(const std::string& desktopEntryFile) override;
    std::optional<AppIcon> iconOfDesktopEntry(const std::string& path) override;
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
    // sway's reply to a message of `type`; none when it did not answer by the deadline.
    static std::optional<std::string> ask(BackendLog& log, const std::string& socketPath, uint32_t type, const char* what);
    // The focused output as sway tells it now, kept as the last answer when sway answered.
    struct Outputs;
    static std::optional<ScreenFrame> askOutputs(const std::string& socketPath, Outputs& outputs);
    // Asks sway for its focused output on `thread`, unless a question is under way.
    static void refreshOutputs(const std::string& socketPath, const std::shared_ptr<Outputs>& outputs,
                               const std::shared_ptr<TaskQueue>& thread);
    // Refreshes the outputs on each of sway's workspace events, until stopped or sway closes.
    struct Listener;
    static void listen(std::string socketPath, std::shared_ptr<Outputs> outputs, std::shared_ptr<TaskQueue> thread,
                       std::shared_ptr<Listener> listener);

    std::string socketPath_;
    BackendLogPtr log_;
    X11Workspace entries_;
    std::shared_ptr<TaskQueue> thread_;  // where the main thread's questions run
    std::shared_ptr<Outputs> outputs_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace zd
