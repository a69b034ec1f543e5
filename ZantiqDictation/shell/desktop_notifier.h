#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zd {

class LoggerProtocol;

// Messages for the user that must reach them with no window of the program open, through the
// desktop's notification service (org.freedesktop.Notifications on the session bus), whether or
// not a tray shows the program's icon. Each message is also written to the log. A failure's
// message stays: it never expires on its own and is kept in the service's history until the user
// dismisses it. When the service cannot be reached, the fallback (the tray's own balloon, where
// there is a tray) shows it instead. Main thread.
class DesktopNotifier {
public:
    struct Notice {
        std::string title;
        std::string body;
        // A failure the user has to act on: it stays until dismissed.
        bool persistent = false;
        bool operator==(const Notice&) const = default;
    };
    using Fallback = std::function<void(const Notice&)>;

    // `service` names the bus name to call (tests run a listener of their own under another name).
    explicit DesktopNotifier(std::shared_ptr<LoggerProtocol> logger, std::string service = kService);

    static constexpr const char* kService = "org.freedesktop.Notifications";

    void notify(const Notice& notice, Fallback fallback = {});

    // The last message given, for inspection.
    const std::optional<Notice>& lastNotice() const { return lastNotice_; }

private:
    std::shared_ptr<LoggerProtocol> logger_;
    std::string service_;
    std::optional<Notice> lastNotice_;
};

}  // namespace zd
