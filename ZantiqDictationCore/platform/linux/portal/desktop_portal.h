#pragma once

#include <chrono>
#include <expected>
#include <string>

struct _GCancellable;
struct _GDBusConnection;
struct _GVariant;

namespace zd {

// The calls every user of the desktop portal (org.freedesktop.portal.Desktop) makes: the session
// bus with this program's application id registered with the portal, process-wide tokens for
// request and session handles, and a method that answers through a Request object's Response
// signal. Any thread; nothing here needs a main loop.
class DesktopPortal {
public:
    static constexpr const char* busName = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";
    // The application id a program outside a sandbox gives the portal: the name its desktop file
    // is installed under.
    static constexpr const char* applicationId = "com.zantiqdictation.ZantiqDictation";

    // How a request ended without an answer of 0 ("refused": the user said no; "failed": the
    // desktop could not do it; "timeout": no answer in time, the question withdrawn; "cancelled":
    // the caller gave up). Any other failure is the bus's message.
    static constexpr const char* refused = "refused";
    static constexpr const char* failed = "failed";
    static constexpr const char* timeout = "timeout";
    static constexpr const char* cancelled = "cancelled";

    // The session bus (a new reference), with the application id registered at the portal
    // `portal` before any other call of this process reaches it, where the portal offers the host
    // registry (newer portals need it for an unsandboxed caller; older ones take the id from the
    // desktop file the program's scope names). The error says why there is no bus.
    static std::expected<_GDBusConnection*, std::string> sessionBus(const std::string& portal = busName);
    // A new token for a request or session handle, unique in the process ("zantiqdictation7").
    static std::string token();
    // The unique bus name that owns `name`; empty when nobody does.
    static std::string owner(_GDBusConnection* bus, const std::string& name);
    // Calls `interface`.`method` of the portal, whose reply is a Request object, and waits for
    // that object's Response signal from the portal itself (another client's signal to the same
    // path is not an answer): the results (a new reference), or why there are none.
    // `handleToken` must be the handle_token the parameters carry. `cancel` (may be null) ends
    // the wait early with `cancelled`, withdrawing the question.
    static std::expected<_GVariant*, std::string> request(_GDBusConnection* bus, const std::string& portal,
                                                          const char* interface, const char* method,
                                                          _GVariant* parameters, const std::string& handleToken,
                                                          std::chrono::milliseconds limit,
                                                          _GCancellable* cancel = nullptr);
    // Closes a session of the portal; harmless for one that is gone.
    static void closeSession(_GDBusConnection* bus, const std::string& portal, const std::string& session);
};

}  // namespace zd
