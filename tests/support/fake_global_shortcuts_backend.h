#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zd::test {

class SessionBusService;

// The desktop's side of global shortcuts behind the real portal frontend
// (org.freedesktop.impl.portal.GlobalShortcuts, as a KDE or GNOME backend offers it): it binds
// every shortcut asked for without a dialog, records what the frontend passed on (the
// application id and the shortcuts) and emits Activated and Deactivated when asked, which the
// frontend forwards to the session's owner. Owns `busName` on the session bus; its own thread.
class FakeGlobalShortcutsBackend {
public:
    explicit FakeGlobalShortcutsBackend(std::string busName);
    ~FakeGlobalShortcutsBackend();

    bool owned() const;  // the bus name is ours
    std::vector<std::string> appIds() const;              // of each CreateSession
    std::vector<std::string> preferredTriggers() const;   // of the last BindShortcuts
    std::string session() const;                          // of the last BindShortcuts
    void press(const std::string& id, bool down);

    void handle(const std::string& path, const std::string& interface, const std::string& method, void* parameters,
                void* invocation);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> appIds_, triggers_;
    std::string session_;
    std::unique_ptr<SessionBusService> service_;  // last: its thread calls handle() until it goes
};

}  // namespace zd::test
