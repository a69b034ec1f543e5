#include "support/fake_global_shortcuts_portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

namespace zd::test {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

std::string escaped(const std::string& sender) {
    std::string out = sender.substr(sender.empty() || sender[0] != ':' ? 0 : 1);
    for (char& c : out)
        if (c == '.') c = '_';
    return out;
}

std::string option(GVariant* options, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) && value ? value : "";
}

void onCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeGlobalShortcutsPortal*>(self)->handle(sender, path, interface, method, parameters, invocation);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kVTable = {onCall, onGetProperty, nullptr, {}};

}  // namespace

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal() {
    static std::atomic<int> count{0};
    name_ = "org.zantiqdictation.test.Portal.p" + std::to_string(getpid()) + "_" + std::to_string(++count);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus_) {
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
        for (const char* interface : {"org.freedesktop.portal.GlobalShortcuts", "org.freedesktop.host.portal.Registry"}) {
            registrations_.push_back(g_dbus_connection_register_object(
                bus_, kPath, g_dbus_node_info_lookup_interface(node, interface), &kVTable, this, nullptr, nullptr));
        }
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name_.c_str(), 4u), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) {
        for (unsigned id : registrations_) g_dbus_connection_unregister_object(bus_, id);
        for (const auto& [path, id] : sessionObjects_) g_dbus_connection_unregister_object(bus_, id);
        if (!g_dbus_connection_is_closed(bus_)) g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeGlobalShortcutsPortal::setBindAnswer(uint32_t code) {
    std::lock_guard lock(mutex_);
    bindAnswer_ = code;
}

void FakeGlobalShortcutsPortal::press(const std::string& id, bool down) {
    std::string session;
    {
        std::lock_guard lock(mutex_);
        session = boundSession_;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_emit_signal(bus_, nullptr, kPath, "org.freedesktop.portal.GlobalShortcuts",
                                  down ? "Activated" : "Deactivated",
                                  g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(),
                                                static_cast<guint64>(g_get_real_time()), g_variant_builder_end(&options)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void FakeGlobalShortcutsPortal::goAway() { g_dbus_connection_close_sync(bus_, nullptr, nullptr); }

std::vector<std::string> FakeGlobalShortcutsPortal::registeredIds() const {
    std::lock_guard lock(mutex_);
    return registeredIds_;
}

std::vector<FakeGlobalShortcutsPortal::Shortcut> FakeGlobalShortcutsPortal::bound() const {
    std::lock_guard lock(mutex_);
    return bound_;
}

int FakeGlobalShortcutsPortal::sessionsCreated() const {
    std::lock_guard lock(mutex_);
    return created_;
}

int FakeGlobalShortcutsPortal::sessionsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string FakeGlobalShortcutsPortal::liveSession() const {
    std::lock_guard lock(mutex_);
    return boundSession_;
}

void FakeGlobalShortcutsPortal::respond(const std::string& sender, const std::string& token, uint32_t code,
                                        void* results) {
    // The Response follows the method's reply, as from a real portal.
    struct Pending {
        GDBusConnection* bus;
        std::string sender, path;
        uint32_t code;
        GVariant* results;
    };
    auto* pending = new Pending{bus_, sender, std::string(kPath) + "/request/" + escaped(sender) + "/" + token, code,
                                g_variant_ref_sink(static_cast<GVariant*>(results))};
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) {
            auto* p = static_cast<Pending*>(data);
            g_dbus_connection_emit_signal(p->bus, p->sender.c_str(), p->path.c_str(), "org.freedesktop.portal.Request",
                                          "Response", g_variant_new("(u@a{sv})", p->code, p->results), nullptr);
            g_variant_unref(p->results);
            delete p;
            return G_SOURCE_REMOVE;
        },
        pending, nullptr);
    g_source_attach(idle, context_);
    g_source_unref(idle);
}

void FakeGlobalShortcutsPortal::handle(const std::string& sender, const std::string& path, const std::string& interface,
                                       const std::string& method, void* rawParameters, void* rawInvocation) {
    auto* parameters = static_cast<GVariant*>(rawParameters);
    auto* invocation = static_cast<GDBusMethodInvocation*>(rawInvocation);
    if (interface == "org.freedesktop.host.portal.Registry") {
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &id, nullptr);
        std::lock_guard lock(mutex_);
        registeredIds_.push_back(id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (interface == "org.freedesktop.portal.Session") {
        std::lock_guard lock(mutex_);
        ++closed_;
        if (boundSession_ == path) boundSession_.clear();
        if (auto object = sessionObjects_.find(path); object != sessionObjects_.end()) {
            g_dbus_connection_unregister_object(bus_, object->second);
            sessionObjects_.erase(object);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (method == "CreateSession") {
        GVariant* options = g_variant_get_child_value(parameters, 0);
        const std::string token = option(options, "handle_token");
        const std::string session = std::string(kPath) + "/session/" + escaped(sender) + "/" +
                                    option(options, "session_handle_token");
        g_variant_unref(options);
        {
            std::lock_guard lock(mutex_);
            ++created_;
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
            sessionObjects_[session] = g_dbus_connection_register_object(
                bus_, session.c_str(), g_dbus_node_info_lookup_interface(node, "org.freedesktop.portal.Session"),
                &kVTable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(o)", (std::string(kPath) + "/request/" + escaped(sender) + "/" + token).c_str()));
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        respond(sender, token, 0, g_variant_builder_end(&results));
        return;
    }
    if (method == "BindShortcuts") {
        const gchar* session = nullptr;
        GVariant* shortcuts = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
        const std::string token = option(options, "handle_token");
        g_variant_unref(options);
        std::vector<Shortcut> asked;
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts);
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            asked.push_back({id, option(properties, "description"), option(properties, "preferred_trigger")});
            GVariantBuilder answered;
            g_variant_builder_init(&answered, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&answered, "{sv}", "description",
                                  g_variant_new_string(asked.back().description.c_str()));
            g_variant_builder_add(&answered, "{sv}", "trigger_description",
                                  g_variant_new_string(("Press " + asked.back().preferredTrigger).c_str()));
            g_variant_builder_add(&list, "(s@a{sv})", id, g_variant_builder_end(&answered));
            g_variant_unref(properties);
        }
        g_variant_unref(shortcuts);
        uint32_t code;
        {
            std::lock_guard lock(mutex_);
            code = bindAnswer_;
            bound_ = asked;
            if (code == 0) boundSession_ = session;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(o)", (std::string(kPath) + "/request/" + escaped(sender) + "/" + token).c_str()));
        if (code == 0) g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
        else g_variant_builder_clear(&list);
        respond(sender, token, code, g_variant_builder_end(&results));
        return;
    }
    g_variant_builder_clear(&results);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", method.c_str());
}

}  // namespace zd::test
