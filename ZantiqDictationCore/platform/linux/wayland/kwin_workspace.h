#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/backend_log.h"
#include "platform/linux/x11/x11_workspace.h"
#include "platform/workspace.h"
#include "runtime/task_queue.h"

namespace zd {

// The front application on KDE Plasma: KWin names its active window, native Wayland ones
// included, to a small script of ours that it runs on asking (its scripting service on the session
// bus) and that sends the window back to a private connection of this object; the window is then
// matched to its desktop entry as the X11 workspace matches one. Each question takes a few
// round trips to KWin (about 5 ms); they run on a thread of this object's own, and the caller waits
// for the answer no longer than `questionLimit` (its own deadline, whatever is left of the caller's
// CallBudget: the answer naming the active window is worth its wait). Callers that ask
// while a question is under way share its answer. Without an answer in time (KWin's scripting is
// off, KWin is busy) the X11 workspace names the Xwayland windows as before, and a late answer is
// dropped with a log line. Any thread; the main thread never waits for KWin: it is answered from
// KWin's last answer (none before the first: the X11 workspace answers), and a new question goes
// out for the next caller.
class KWinWorkspace final : public Workspace {
public:
    static constexpr std::chrono::milliseconds questionLimit{700};

    explicit KWinWorkspace(BackendLogPtr log);
    ~KWinWorkspace() override;

    std::optional<RunningApplication> activeApplication() override;
    std::optional<int> activeWindowPid() override;
    std::optional<ScreenFrame> focusedOutputFrame() override;
    std::optional<std::string> desktopEntryPath(const std::string& bundleIdentifier) override;
    std::optional<std::string> desktopEntryName(const std::string& desktopEntryFile) override;
    std::optional<AppIcon> iconOfDesktopEntry(const std::string& path) override;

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

    struct Question;
    // KWin's last answer, kept for the main thread.
    struct Last {
        std::mutex mutex;
        std::optional<std::string> report;
    };
    // Starts a question unless one is under way; the one under way.
    std::shared_ptr<Question> ask();

    X11Workspace entries_;
    BackendLogPtr log_;
    std::shared_ptr<TaskQueue> thread_;  // where the questions run, one after the other
    std::mutex mutex_;
    std::shared_ptr<Question> pending_;  // the latest question
    std::shared_ptr<Last> last_ = std::make_shared<Last>();

};

}  // namespace zd
