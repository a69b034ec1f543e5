/*
 * Plays the desktop backend that sits behind the portal frontend on the session bus. The
 * constructor hands handle() to a SessionBusService, which serves the GlobalShortcuts interface at
 * the portal path. handle() answers CreateSession and BindShortcuts, records app ids, preferred
 * triggers and the session under mutex_, and serves a Session object for each created session.
 * press() then emits Activated or Deactivated naming the session recorded by the last
 * BindShortcuts.
 */
#include "support/fake_global_shortcuts_backend.h"

#include <gio/gio.h>

#include "support/session_bus_service.h"

namespace zd::test {
namespace {

constexpr const char* kBackendPath = "/org/freedesktop/portal/desktop";
constexpr const char* kBackendInterfaces = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

}  // namespace

// The sender is dropped before handle() is called. Only the GlobalShortcuts interface is served at
// construction; the Session interface is served later, once per created session.
FakeGlobalShortcutsBackend::FakeGlobalShortcutsBackend(std::string busName)
    : service_(std::make_unique<SessionBusService>(
          kBackendInterfaces, busName, kBackendPath,
          std::vector<std::string>{"org.freedesktop.impl.portal.GlobalShortcuts"},
          [this](const char*, const char* path, const char* interface, const char* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation) { handle(path, interface, method, parameters, invocation); })) {}

FakeGlobalShortcutsBackend::~FakeGlobalShortcutsBackend() = default;

bool FakeGlobalShortcutsBackend::owned() const { return service_->ownsName(); }

std::vector<std::string> FakeGlobalShortcutsBackend::appIds() const {
    std::lock_guard lock(mutex_);
    return appIds_;
}

std::vector<std::string> FakeGlobalShortcutsBackend::preferredTriggers() const {
    std::lock_guard lock(mutex_);
    return triggers_;
}

std::string FakeGlobalShortcutsBackend::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

// The timestamp is wall-clock microseconds from g_get_real_time(), and the options dictionary is
// always empty.
void FakeGlobalShortcutsBackend::press(const std::string& id, bool down) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    service_->emit(nullptr, kBackendPath, "org.freedesktop.impl.portal.GlobalShortcuts",
                   down ? "Activated" : "Deactivated",
                   g_variant_new("(ost@a{sv})", session().c_str(), id.c_str(), static_cast<guint64>(g_get_real_time()),
                                 g_variant_builder_end(&options)));
}

// Runs on the service's thread, so each write to the recorded fields takes mutex_ for the readers
// on the test thread.
void FakeGlobalShortcutsBackend::handle(const std::string& path, const std::string& interface,
                                        const std::string& method, void* rawParameters, void* rawInvocation) {
    auto* parameters = static_cast<GVariant*>(rawParameters);
    auto* invocation = static_cast<GDBusMethodInvocation*>(rawInvocation);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Close on a session succeeds with no reply body; any other Session method, and ListShortcuts,
    // is refused as NotSupported. The results builder is cleared because it is never ended on this
    // path.
    if (interface == "org.freedesktop.impl.portal.Session" || method == "ListShortcuts") {
        g_variant_builder_clear(&results);
        if (method == "Close") g_dbus_method_invocation_return_value(invocation, nullptr);
        else g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "no");
        (void)path;
        return;
    }
    if (method == "CreateSession") {
        const gchar* session = nullptr;
        const gchar* appId = nullptr;
        // The request handle, the session path and the app id come in, and the options dictionary
        // is skipped. The & formats borrow strings that parameters owns.
        g_variant_get(parameters, "(&o&o&s@a{sv})", nullptr, &session, &appId, nullptr);
        {
            std::lock_guard lock(mutex_);
            appIds_.push_back(appId);
        }
        // Serving a session object at the path the frontend chose lets a later Close reach the
        // branch above.
        service_->serve(session, "org.freedesktop.impl.portal.Session");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
        return;
    }
    // BindShortcuts: every shortcut bound as asked.
    const gchar* session = nullptr;
    GVariant* shortcuts = nullptr;
    // Only the session and the shortcut array are kept. The array is a reference of its own and is
    // released after the loop.
    g_variant_get(parameters, "(&o&o@a(sa{sv})&s@a{sv})", nullptr, &session, &shortcuts, nullptr, nullptr);
    std::vector<std::string> triggers;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        const gchar* trigger = nullptr;
        // A shortcut without preferred_trigger records an empty string, and the answer's
        // trigger_description repeats whatever was recorded.
        triggers.push_back(g_variant_lookup(properties, "preferred_trigger", "&s", &trigger) && trigger ? trigger : "");
        GVariantBuilder answered;
        g_variant_builder_init(&answered, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&answered, "{sv}", "trigger_description", g_variant_new_string(triggers.back().c_str()));
        g_variant_builder_add(&list, "(s@a{sv})", id, g_variant_builder_end(&answered));
        g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
    {
        std::lock_guard lock(mutex_);
        // Each BindShortcuts replaces the triggers and the session of the previous one instead of
        // adding to them.
        triggers_ = triggers;
        session_ = session;
    }
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
    // The answer is response code 0 with the bound shortcuts under "shortcuts"; this backend has
    // no path that refuses.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
}

}  // namespace zd::test
