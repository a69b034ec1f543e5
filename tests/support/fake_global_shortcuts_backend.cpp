#include "support/fake_global_shortcuts_backend.h"

#include <gio/gio.h>

namespace zd::test {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterfaces = R"xml(<node>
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

void onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeGlobalShortcutsBackend*>(self)->handle(path, interface, method, parameters, invocation);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kVTable = {onCall, onGetProperty, nullptr, {}};

}  // namespace

FakeGlobalShortcutsBackend::FakeGlobalShortcutsBackend(std::string busName) : name_(std::move(busName)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = address ? g_dbus_connection_new_for_address_sync(
                         address,
                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, nullptr)
                   : nullptr;
    g_free(address);
    if (bus_) {
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
        registrations_.push_back(g_dbus_connection_register_object(
            bus_, kPath, g_dbus_node_info_lookup_interface(node, "org.freedesktop.impl.portal.GlobalShortcuts"),
            &kVTable, this, nullptr, nullptr));
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned_ = result == 1;
            g_variant_unref(reply);
        }
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

FakeGlobalShortcutsBackend::~FakeGlobalShortcutsBackend() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) {
        for (unsigned id : registrations_) g_dbus_connection_unregister_object(bus_, id);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool FakeGlobalShortcutsBackend::owned() const { return owned_; }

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

void FakeGlobalShortcutsBackend::press(const std::string& id, bool down) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_emit_signal(bus_, nullptr, kPath, "org.freedesktop.impl.portal.GlobalShortcuts",
                                  down ? "Activated" : "Deactivated",
                                  g_variant_new("(ost@a{sv})", session().c_str(), id.c_str(),
                                                static_cast<guint64>(g_get_real_time()), g_variant_builder_end(&options)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void FakeGlobalShortcutsBackend::handle(const std::string& path, const std::string& interface,
                                        const std::string& method, void* rawParameters, void* rawInvocation) {
    auto* parameters = static_cast<GVariant*>(rawParameters);
    auto* invocation = static_cast<GDBusMethodInvocation*>(rawInvocation);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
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
        g_variant_get(parameters, "(&o&o&s@a{sv})", nullptr, &session, &appId, nullptr);
        {
            std::lock_guard lock(mutex_);
            appIds_.push_back(appId);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
            registrations_.push_back(g_dbus_connection_register_object(
                bus_, session, g_dbus_node_info_lookup_interface(node, "org.freedesktop.impl.portal.Session"), &kVTable,
                this, nullptr, nullptr));
            g_dbus_node_info_unref(node);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
        return;
    }
    // BindShortcuts: every shortcut bound as asked.
    const gchar* session = nullptr;
    GVariant* shortcuts = nullptr;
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
        triggers_ = triggers;
        session_ = session;
    }
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
}

}  // namespace zd::test
