/*
 * Runs a test's D-Bus service on a private session-bus connection driven by its own GLib main
 * context and thread. The constructor pushes that context as thread default while it connects,
 * registers the interfaces and requests the name, then pops it and starts the thread running the
 * loop, so every method call and property read arrives on that thread. onCall and onGetProperty
 * forward the vtable callbacks to the Callbacks held in the object, whose address is the
 * registration's user data. The destructor stops the loop, drains what is queued, unregisters and
 * closes.
 */
#include "support/session_bus_service.h"

#include <algorithm>

namespace zd::test {
namespace {

void onCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer callbacks) {
    static_cast<SessionBusService::Callbacks*>(callbacks)->handler(sender, path, interface, method, parameters,
                                                                    invocation);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                        const gchar* property, GError**, gpointer callbacks) {
    const auto& getter = static_cast<SessionBusService::Callbacks*>(callbacks)->getter;
    // Without a getter every property reads as uint32 1; the floating value is taken by GDBus.
    return getter ? getter(path, interface, property) : g_variant_new_uint32(1);
}

// No set_property handler: property writes are not served.
const GDBusInterfaceVTable kVTable = {onCall, onGetProperty, nullptr, {}};

}  // namespace

SessionBusService::SessionBusService(const char* xml, const std::string& busName, const std::string& path,
                                     const std::vector<std::string>& interfaces, Handler handler,
                                     PropertyGetter getter)
    : callbacks_{std::move(handler), std::move(getter)}, node_(g_dbus_node_info_new_for_xml(xml, nullptr)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Objects are served in the context that is the thread's default when they are registered.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own rather than the process's shared bus, so closing it drops only this
    // service's name; MESSAGE_BUS_CONNECTION has GDBus register with the bus before returning.
    bus_ = address ? g_dbus_connection_new_for_address_sync(
                         address,
                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, nullptr)
                   : nullptr;
    g_free(address);
    if (bus_ && node_) {
        // Otherwise the bus closing the connection would end the whole test program.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        for (const auto& interface : interfaces) serve(path, interface.c_str());
        // Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE; a reply of 1 means primary owner, anything else
        // (exists, already owner) leaves ownsName false.
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", busName.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            ownsName_ = result == 1;
            g_variant_unref(reply);
        }
    }
    g_main_context_pop_thread_default(context_);
    // The thread makes the same context its default so its sources and dispatches run there.
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

SessionBusService::~SessionBusService() {
    // The loop must stop and the thread be joined before teardown, so no handler runs while the
    // connection goes away.
    g_main_loop_quit(loop_);
    thread_.join();
    // What is still queued (a Response after its reply) goes out while the connection is there.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (bus_) {
        for (unsigned id : registrations_) g_dbus_connection_unregister_object(bus_, id);
        if (!g_dbus_connection_is_closed(bus_)) g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    // Closing can queue more sources; they are released before the context is unreferenced.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (node_) g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

unsigned SessionBusService::serve(const std::string& path, const char* interface) {
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node_, interface);
    const unsigned id =
        info ? g_dbus_connection_register_object(bus_, path.c_str(), info, &kVTable, &callbacks_, nullptr, nullptr) : 0;
    if (id) registrations_.push_back(id);
    return id;
}

void SessionBusService::unserve(unsigned registration) {
    g_dbus_connection_unregister_object(bus_, registration);
    // Dropped from the list so the destructor does not unregister it a second time.
    registrations_.erase(std::remove(registrations_.begin(), registrations_.end(), registration), registrations_.end());
}

void SessionBusService::emit(const char* destination, const std::string& path, const char* interface,
                             const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, destination, path.c_str(), interface, signal, parameters, nullptr);
    // Flushed so the signal has left when emit returns, letting the test wait for its effect.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void SessionBusService::later(std::function<void()> work) {
    GSource* idle = g_idle_source_new();
    // The heap std::function belongs to the idle source: it runs once (G_SOURCE_REMOVE) and the
    // destroy notify deletes it; being an idle source on context_, it runs only after the current
    // handler has returned.
    g_source_set_callback(
        idle,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(idle, context_);
    // The context holds its own reference after attaching.
    g_source_unref(idle);
}

// bus_ stays referenced; the destructor finds it closed, skips closing and unrefs it.
void SessionBusService::close() { g_dbus_connection_close_sync(bus_, nullptr, nullptr); }

}  // namespace zd::test
