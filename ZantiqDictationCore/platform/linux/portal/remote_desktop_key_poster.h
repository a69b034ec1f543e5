#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/key_poster.h"

struct _GDBusConnection;
struct _GVariant;

namespace zd {

class Settings;

// Synthetic keys in a Wayland session whose compositor lets no client type (GNOME, KDE), through
// the desktop portal's RemoteDesktop interface: one session with a keyboard, kept for the
// program's life, started at the first key that needs it. The desktop asks the user once; the
// portal's restore token is kept in the settings (`restoreTokenKey`), so later sessions, in this
// run or the next, start without asking. A session the desktop ended (the user stopped the remote
// control) is started again at the next key.
//
// While an Xwayland window has the keyboard the keys go through XTEST instead, which needs no
// permission. Keys are sent as keysyms, which the compositor places on its current layout. Any
// thread; a call that starts a session blocks until the desktop answers (see KeyPoster::prepare).
class RemoteDesktopKeyPoster final : public KeyPoster {
public:
    static constexpr const char* restoreTokenKey = "remoteDesktopRestoreToken";
    // How long the desktop's question may stay unanswered.
    static constexpr std::chrono::seconds startLimit{120};

    // `x11Keys` serves Xwayland windows; none sends every key through the portal.
    RemoteDesktopKeyPoster(std::shared_ptr<Settings> defaults, std::shared_ptr<KeyPoster> x11Keys);
    ~RemoteDesktopKeyPoster() override;

    bool postKeyEvent(uint16_t keyCode, bool keyDown) override;
    bool postKeyStroke(uint16_t keyCode, uint64_t flags) override;
    bool keyboardHeldElsewhere() override;
    // True: the portal reaches every window, once its session runs.
    bool reachesFocusedWindow() override { return true; }
    // True while an Xwayland window has the keyboard or the portal's session runs; false at once
    // while a session is being started.
    bool ready() override;
    std::expected<void, std::string> prepare() override;
    // Told for Xwayland windows only; the portal's own keys cannot.
    uint64_t heldModifiers() override;
    bool canPost(uint16_t keyCode) override;

private:
    bool x11WindowFocused();
    // With mutex_ held.
    bool sessionRuns();
    std::expected<void, std::string> startSession();
    void closeSession();
    // Calls a portal method that answers through a Request's Response signal and waits for the
    // answer: the results, or why there are none.
    std::expected<_GVariant*, std::string> request(const char* method, _GVariant* parameters,
                                                   const std::string& token, std::chrono::milliseconds limit);
    bool sendKeysym(uint32_t keysym, bool down);
    // Sends the keys; when the session turns out to be gone, starts another and sends them again.
    bool send(uint16_t keyCode, uint64_t flags, bool strokeOnly, bool keyDown);

    std::shared_ptr<Settings> defaults_;
    std::shared_ptr<KeyPoster> x11Keys_;
    std::mutex mutex_;
    _GDBusConnection* bus_ = nullptr;
    std::string session_;  // the session's object path, empty without one
};

}  // namespace zd
