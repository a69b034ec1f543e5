#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "shell/launch_request.h"

namespace zd {

// Brings one of the program's windows forward for a request that came from outside the program:
// a start from the desktop's launcher (with the launch's startup id, activation token or time)
// or a sign-in finished in the browser (no hint: the time is now). On X11 the window manager
// gets a _NET_ACTIVE_WINDOW request on the user's behalf, once the window is on screen (a window
// still waiting for its map would not be managed yet); on Wayland the activation token goes with
// the window's own activation. The launch's startup notification is completed either way. Main
// thread.
class WindowActivator : public QObject {
public:
    static void activate(QWidget* window, const ActivationHint& hint = {});

    // The time the request is made with: the startup id's, else the launcher's, else 0 (now).
    static std::uint32_t timeFor(const ActivationHint& hint);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowActivator(QWidget* window, ActivationHint hint);
    void activateNow();
    static void send(QWidget* window, const ActivationHint& hint);

    QPointer<QWidget> window_;
    ActivationHint hint_;
};

}  // namespace zd
