#pragma once

#include <memory>

#include "platform/desktop_session.h"
#include "platform/key_event_source.h"
#include "platform/key_poster.h"
#include "platform/clipboard.h"
#include "platform/workspace.h"

namespace zd {

// Turns a desktop session into the backend of each service whose backend depends on the session:
// the one place that knows which class serves which choice of DesktopSession::chooseBackends.
// The services' own accessors (Clipboard::general(), KeyPoster::shared(),
// KeyEventSource::makeDefault(), Workspace::shared()) ask it with DesktopSession::current().
// A backend that cannot be made (no virtual keyboard, no data-control after all) falls back to the
// X11 one (the toolkit's clipboard), and the fallback is remembered (DesktopSession::inUse()).
// Any thread; each call makes a new backend.
struct DesktopBackends {
    static std::shared_ptr<Clipboard> makeClipboard(const DesktopSession& session);
    static std::shared_ptr<KeyPoster> makeKeyPoster(const DesktopSession& session);

    static std::unique_ptr<KeyEventSource> makeKeyEventSource(const DesktopSession& session);
    static std::shared_ptr<Workspace> makeWorkspace(const DesktopSession& session);
};

}  // namespace zd
