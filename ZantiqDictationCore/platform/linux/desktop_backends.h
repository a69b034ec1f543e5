#pragma once

#include <functional>
#include <memory>

#include "platform/accessible.h"
#include "platform/backend_log.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/key_event_source.h"
#include "platform/key_poster.h"
#include "platform/settings.h"
#include "platform/workspace.h"

namespace zd {

// The desktop's backends for one session: the one place that knows which class serves which
// choice of DesktopSession::chooseBackends. The root makes them once, from the session it is
// given, and hands each to what uses it; nothing else asks the session again. A backend that
// cannot be made (no virtual keyboard, no data-control after all) falls back to the X11 one (the
// toolkit's clipboard), and `inUse` says what serves. Every backend logs through `log`.
struct DesktopBackends {
    // Makes every backend `session` chose, or the one that serves instead; the RemoteDesktop
    // portal's key poster keeps its grant in `settings`. Throws std::invalid_argument without
    // them. Any thread.
    static DesktopBackends make(const DesktopSession& session, BackendLogPtr log, std::shared_ptr<Settings> settings);

    // The session with each choice whose backend could not be made replaced by the one serving
    // instead (the start-up line names what is used).
    DesktopSession inUse;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<KeyPoster> keyPoster;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<AccessibilityBackend> accessibility;
    // A new observer of the keyboard for the session, one for each start of the hotkeys.
    std::function<std::unique_ptr<KeyEventSource>()> makeKeyEventSource;

    // One backend alone, for what needs no more than that (a test of one backend).
    static std::shared_ptr<Workspace> makeWorkspace(const DesktopSession& session, BackendLogPtr log);
    static std::unique_ptr<KeyEventSource> keyEventSourceFor(const DesktopSession& session, BackendLogPtr log);
};

}  // namespace zd
