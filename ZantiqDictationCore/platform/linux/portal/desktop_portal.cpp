/*
 * Talks to the desktop portal over the session bus from any thread without a main loop. sessionBus
 * hands out the shared connection and registers the application id once per portal name. token
 * numbers handles. request makes a portal call whose reply is a Request object path, then waits on
 * a private main context for that object's Response signal, a timer or a cancellable. owner
 * resolves a well-known name to its unique name so request can listen to the portal alone, and
 * closeSession ends a session by its object path.
 */
#include "platform/linux/portal/desktop_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <set>

namespace zd {
namespace {

// Timeout in milliseconds for each synchronous bus call here; the wait for a Response uses the
// caller's own limit instead.
constexpr int kCallLimitMs = 5000;

// Strips the remote D-Bus error name from the message in place, so only the human text remains; a
// null error or message gives "unknown error". The error is not freed here: callers clear it.
std::string message(GError* error) {
    if (!error) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    return error->message ? error->message : "unknown error";
}

// Filled by onResponse on the thread that iterates request's context. code starts at 2, which
// request reports as failed rather than refused; results is a new reference that request owns once
// arrived is set.
struct Answer {
    bool arrived = false;
    guint32 code = 2;
    GVariant* results = nullptr;
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    // Only the first well-formed Response counts, so a repeat or a signal with other argument
    // types never overwrites a results reference already taken.
    if (answer->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    answer->arrived = true;
    // The @ form hands out the dictionary as one new reference instead of unpacking it.
    g_variant_get(parameters, "(u@a{sv})", &answer->code, &answer->results);
}

// Shared by the timeout and cancellable sources: sets the bool it was given and removes its source
// so it fires once.
gboolean raiseFlag(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Adapts the cancellable source's callback signature, which adds the GCancellable argument.
gboolean raiseFlagOnCancel(GCancellable*, gpointer data) { return raiseFlag(data); }

}  // namespace

std::expected<GDBusConnection*, std::string> DesktopPortal::sessionBus(const std::string& portal) {
    GError* error = nullptr;
    // Each call returns the process-wide shared connection with a new reference, which the caller
    // releases.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        const std::string why = message(error);
        g_clear_error(&error);
        return std::unexpected(why);
    }
    // The registration holds for the connection, which the whole process shares, and must come
    // first: once per portal.
    static std::mutex mutex;
    // insert's second tells whether this is the first call for that portal name; the lock is held
    // across the Register call, so a second thread waits until registration is done.
    static std::set<std::string> registered;
    std::lock_guard lock(mutex);
    if (registered.insert(portal).second) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // Reply and error are both ignored and the connection is returned either way: registration
        // is best effort.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, portal.c_str(), objectPath, "org.freedesktop.host.portal.Registry", "Register",
            g_variant_new("(sa{sv})", applicationId, &options), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr,
            nullptr);
        // A portal without the registry answers with an error: it finds the id itself.
        if (reply) g_variant_unref(reply);
    }
    return bus;
}

std::string DesktopPortal::token() {
    static std::atomic<unsigned> tokens{0};
    // The atomic pre-increment gives each caller a distinct number starting at 1, so the third
    // call in the process returns "zantiqdictation3".
    return "zantiqdictation" + std::to_string(++tokens);
}

std::string DesktopPortal::owner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr,
                                                  nullptr);
    // Any failure, including a name nobody owns (GetNameOwner then replies with an error), yields
    // the empty string, which request reads as a portal not yet running.
    if (!reply) return "";
    const gchar* unique = nullptr;
    // &s borrows the string from reply, so it is copied into out before reply is released.
    g_variant_get(reply, "(&s)", &unique);
    std::string out = unique ? unique : "";
    g_variant_unref(reply);
    return out;
}

std::expected<GVariant*, std::string> DesktopPortal::request(GDBusConnection* bus, const std::string& portal,
                                                             const char* interface, const char* method,
                                                             GVariant* parameters, const std::string& handleToken,
                                                             std::chrono::milliseconds limit, GCancellable* cancel) {
    // The Request object's path is known before the call (the caller's bus name and the token),
    // so the answer cannot arrive before the subscription. The answer is dispatched to a context
    // of this call's own, iterated here: no main loop is needed on any thread.
    std::string sender = g_dbus_connection_get_unique_name(bus);
    // Request paths use the unique name without its colon and with dots as underscores: ":1.42"
    // and token "zantiqdictation7" give .../request/1_42/zantiqdictation7.
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string path = std::string(objectPath) + "/request/" + sender + "/" + handleToken;

    // Made the thread default before subscribing, so the subscription below dispatches onResponse
    // into this context.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Answer answer;
    // Only the portal's answer counts, not a signal another client sends to this path: the
    // subscription names the portal's unique bus name. A portal not yet running is started by the
    // call, so the name is looked up again after it.
    std::string from = owner(bus, portal);
    // With no owner known yet the subscription filters on the well-known portal name instead of a
    // unique one.
    const auto subscribe = [&](const std::string& sender) {
        return g_dbus_connection_signal_subscribe(bus, sender.empty() ? portal.c_str() : sender.c_str(),
                                                  "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &answer, nullptr);
    };
    guint subscription = subscribe(from);
    GError* error = nullptr;
    // A cancel during the call itself ends with cancelled before any wait or Close; other errors
    // carry the bus message.
    GVariant* reply = g_dbus_connection_call_sync(bus, portal.c_str(), objectPath, interface, method, parameters,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancel,
                                                  &error);
    std::string failure;
    if (!reply) {
        failure = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? cancelled : message(error);
        g_clear_error(&error);
    } else {
        g_variant_unref(reply);
        if (from.empty()) {
            // Activated by the call: the answer can only come from the owner now.
            from = owner(bus, portal);
            if (!from.empty() && !answer.arrived) {
                // The new subscription is made before the by-name one is dropped, so there is
                // never a moment without one; skipped when the answer already came through the
                // first.
                const guint byName = subscription;
                subscription = subscribe(from);
                g_dbus_connection_signal_unsubscribe(bus, byName);
            }
        }
        bool timedOut = false;
        bool gaveUp = false;
        // Timer and cancellable are attached to the private context so the loop below wakes for
        // either; limit is passed as milliseconds.
        GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(timer, raiseFlag, &timedOut, nullptr);
        g_source_attach(timer, context);
        GSource* cancelSource = nullptr;
        if (cancel) {
            cancelSource = g_cancellable_source_new(cancel);
            g_source_set_callback(cancelSource, G_SOURCE_FUNC(raiseFlagOnCancel), &gaveUp, nullptr);
            g_source_attach(cancelSource, context);
        }
        while (!answer.arrived && !timedOut && !gaveUp) g_main_context_iteration(context, TRUE);
        // Both sources are destroyed before the flags they point at, locals of this block, go out
        // of scope.
        g_source_destroy(timer);
        g_source_unref(timer);
        if (cancelSource) {
            g_source_destroy(cancelSource);
            g_source_unref(cancelSource);
        }
        if (!answer.arrived) {
            failure = gaveUp ? cancelled : timeout;
            // Withdraws the question.
            GVariant* closed = g_dbus_connection_call_sync(bus, portal.c_str(), path.c_str(),
                                                           "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                                           G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
            // Close's outcome is ignored: the portal may already have dropped the request.
            if (closed) g_variant_unref(closed);
        }
    }
    // Unsubscribed before the context is popped and freed, so no later Response can be dispatched
    // into it.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // A bus failure, timeout or cancel wins; otherwise code 0 hands results to the caller, 1 gives
    // refused and any other code failed, releasing results.
    if (!failure.empty()) return std::unexpected(failure);
    if (answer.code != 0) {
        if (answer.results) g_variant_unref(answer.results);
        return std::unexpected(std::string(answer.code == 1 ? refused : failed));
    }
    return answer.results;
}

void DesktopPortal::closeSession(GDBusConnection* bus, const std::string& portal, const std::string& session) {
    // A null bus or empty session path does nothing; the reply is discarded, so a session already
    // gone only costs an error reply.
    if (!bus || session.empty()) return;
    GVariant* reply = g_dbus_connection_call_sync(bus, portal.c_str(), session.c_str(), "org.freedesktop.portal.Session",
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs,
                                                  nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace zd
