#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zd::test {

class SessionBusService;

// A desktop portal on the session bus that offers only global shortcuts, as the portal's
// documentation describes them: CreateSession and BindShortcuts answer through a Request
// object's Response signal after their reply, sessions are objects with Close, and the host
// registry's Register records the application id. It owns a bus name of its own (not the real
// portal's), answers BindShortcuts with the code the test sets, and emits Activated and
// Deactivated when asked. Like KDE, it also keeps every shortcut a session bound in a list of its
// own that outlives the session, served as KGlobalAccel serves it (getComponent, the component's
// shortcutNames, unregister) on the same bus name, under the session's token as the component.
// Runs on its own connection and thread; any thread may call it.
class FakeGlobalShortcutsPortal {
public:
    struct Shortcut {
        std::string id, description, preferredTrigger;
    };

    FakeGlobalShortcutsPortal();
    ~FakeGlobalShortcutsPortal();

    // The bus name the portal owns.
    const std::string& name() const { return name_; }
    // The Response code of the next BindShortcuts: 0 binds, 1 is the user's no, 2 a failure.
    void setBindAnswer(uint32_t code);
    // Activated (or Deactivated) for a shortcut of the last session that bound it.
    void press(const std::string& id, bool down);
    // Drops the connection and with it the name, as a portal that exits.
    void goAway();

    std::vector<std::string> registeredIds() const;
    std::vector<Shortcut> bound() const;  // of the last BindShortcuts
    int sessionsCreated() const;
    int sessionsClosed() const;
    std::string liveSession() const;  // the last session that bound shortcuts and is not closed
    std::set<std::string> kdeList() const;  // the ids KDE's list holds

    // Called on the portal's thread.
    void handle(const std::string& sender, const std::string& path, const std::string& interface,
                const std::string& method, void* parameters, void* invocation);

private:
    void respond(const std::string& sender, const std::string& token, uint32_t code, void* results);

    mutable std::mutex mutex_;
    std::string name_;
    uint32_t bindAnswer_ = 0;
    std::vector<std::string> registeredIds_;
    std::vector<Shortcut> bound_;
    int created_ = 0, closed_ = 0;
    std::string boundSession_;
    std::map<std::string, unsigned> sessionObjects_;
    std::string component_;  // KGlobalAccel's component: the token of the first session
    std::set<std::string> kdeList_;
    std::unique_ptr<SessionBusService> service_;  // last: its thread calls handle() until it goes
};

}  // namespace zd::test
