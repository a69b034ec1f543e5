#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace zd {

class LoggerProtocol;

// Messages for the user that must reach them with no window of the program open, through the
// desktop's notification service (org.freedesktop.Notifications on the session bus), whether or
// not a tray shows the program's icon. Each message is also written to the log. A failure's
// message stays: it never expires on its own and is kept in the service's history until the user
// dismisses it. When the service cannot be reached, the fallback (the tray's own balloon, where
// there is a tray) shows it instead, and where that cannot either, a small window of the
// program's own does. Main thread.
class DesktopNotifier {
public:
    struct Notice {
        std::string title;
        std::string body;
        // A failure the user has to act on: it stays until dismissed.
        bool persistent = false;
        // What the notice is about, when that can stop holding (the hotkey in use): a later notice
        // with the same topic replaces it, and withdraw(topic) takes it away. Empty: neither.
        std::string topic;
        bool operator==(const Notice&) const = default;
    };
    // Shows the notice another way; says what shows it ("the tray"), or nothing when it could not.
    using Fallback = std::function<std::string(const Notice&)>;

    // `service` names the bus name to call (tests run a listener of their own under another name).
    explicit DesktopNotifier(std::shared_ptr<LoggerProtocol> logger, std::string service = kService);
    ~DesktopNotifier();

    static constexpr const char* kService = "org.freedesktop.Notifications";

    void notify(const Notice& notice, Fallback fallback = {});
    // Takes the notices of `topic` away, from the desktop's list and from the program's window,
    // including one whose delivery is still under way.
    void withdraw(const std::string& topic);

    // The last message given, for inspection.
    const std::optional<Notice>& lastNotice() const { return lastNotice_; }
    // The desktop's id of the notice of `topic` it shows, once it has taken it.
    std::optional<unsigned> shownId(const std::string& topic) const;
    // The program's own window that shows a notice of `topic` (or of none, for an empty one) no
    // service or tray could show; none when there is no such window.
    QWidget* windowShowing(const std::string& topic) const;

private:
    void showInWindow(const Notice& notice);

    std::shared_ptr<LoggerProtocol> logger_;
    std::string service_;
    std::optional<Notice> lastNotice_;
    // Per topic: the desktop's id of the notice shown last (0 while its delivery is under way), or
    // the window that shows it. Shared with the delivery callbacks, which may outlive this.
    struct Shown;
    std::shared_ptr<Shown> shown_;
};

}  // namespace zd
