/*
 * Serves a fake global-shortcuts portal under a bus name unique to the process and the instance.
 * handle() runs on the service's thread and dispatches by interface: the host registry records app
 * ids, Session objects count closes, and the KGlobalAccel interfaces expose a shortcut list that
 * outlives sessions. CreateSession and BindShortcuts reply with a request path, then respond()
 * emits the Response signal on that path. State read by test-thread accessors lives under mutex_,
 * and setBindAnswer() decides whether BindShortcuts binds or refuses.
 */
#include "support/fake_global_shortcuts_portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "support/session_bus_service.h"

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
  <interface name="org.kde.KGlobalAccel">
    <method name="getComponent"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="unregister"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="b" direction="out"/></method>
  </interface>
  <interface name="org.kde.kglobalaccel.Component">
    <method name="shortcutNames"><arg type="as" direction="out"/></method>
  </interface>
</node>)xml";

// Turns a unique bus name into a path element for request and session paths. ":1.42" loses its
// colon and becomes "1_42"; a name without a leading colon only has its dots replaced.
std::string escaped(const std::string& sender) {
    std::string out = sender.substr(sender.empty() || sender[0] != ':' ? 0 : 1);
    for (char& c : out)
        if (c == '.') c = '_';
    return out;
}

// A missing key or a null value gives an empty string.
std::string option(GVariant* options, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) && value ? value : "";
}

}  // namespace

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal() {
    static std::atomic<int> count{0};
    // The pid and a process-wide counter keep names apart, both between test processes and between
    // portals in one process. For example, the second portal in process 4711 gets the suffix
    // "p4711_2".
    name_ = "org.zantiqdictation.test.Portal.p" + std::to_string(getpid()) + "_" + std::to_string(++count);
    service_ = std::make_unique<SessionBusService>(
        kInterfaces, name_, kPath,
        std::vector<std::string>{"org.freedesktop.portal.GlobalShortcuts", "org.freedesktop.host.portal.Registry"},
        [this](const char* sender, const char* path, const char* interface, const char* method, GVariant* parameters,
               GDBusMethodInvocation* invocation) { handle(sender, path, interface, method, parameters, invocation); });
    // The /kglobalaccel object is served through later() rather than inside the constructor; the
    // component object appears with the first CreateSession.
    service_->later([service = service_.get()] { service->serve("/kglobalaccel", "org.kde.KGlobalAccel"); });
}

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal() = default;

void FakeGlobalShortcutsPortal::setBindAnswer(uint32_t code) {
    std::lock_guard lock(mutex_);
    bindAnswer_ = code;
}

// The session is copied under mutex_, so the emit runs without holding the lock.
void FakeGlobalShortcutsPortal::press(const std::string& id, bool down) {
    std::string session;
    {
        std::lock_guard lock(mutex_);
        session = boundSession_;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    service_->emit(nullptr, kPath, "org.freedesktop.portal.GlobalShortcuts", down ? "Activated" : "Deactivated",
                   g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), static_cast<guint64>(g_get_real_time()),
                                 g_variant_builder_end(&options)));
}

// Closing the service drops the bus connection, so the name vanishes as if the portal had exited.
// The recorded state stays readable through the accessors.
void FakeGlobalShortcutsPortal::goAway() { service_->close(); }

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

std::set<std::string> FakeGlobalShortcutsPortal::kdeList() const {
    std::lock_guard lock(mutex_);
    return kdeList_;
}

std::string FakeGlobalShortcutsPortal::liveSession() const {
    std::lock_guard lock(mutex_);
    return boundSession_;
}

void FakeGlobalShortcutsPortal::respond(const std::string& sender, const std::string& token, uint32_t code,
                                        void* results) {
    // The Response follows the method's reply, as from a real portal.
    const std::string path = std::string(kPath) + "/request/" + escaped(sender) + "/" + token;
    // The path joins the portal path, the escaped sender and the caller's handle_token, for
    // example /org/freedesktop/portal/desktop/request/1_42/t1. The floating tuple is sunk so that
    // a reference of its own survives until the deferred emit.
    GVariant* answer = g_variant_ref_sink(g_variant_new("(u@a{sv})", code, static_cast<GVariant*>(results)));
    // The lambda captures copies of sender and path because the arguments are gone by the time it
    // runs, and it drops the answer's reference after emitting.
    service_->later([service = service_.get(), sender, path, answer] {
        service->emit(sender.c_str(), path, "org.freedesktop.portal.Request", "Response", answer);
        g_variant_unref(answer);
    });
}

// In each branch, the reply or error completes the invocation; only CreateSession and
// BindShortcuts also emit a Response afterwards.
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
        // Closing clears liveSession() only if this was the bound session. It unserves the object
        // by the registration id serve() returned, and kdeList_ keeps its ids.
        if (boundSession_ == path) boundSession_.clear();
        if (auto object = sessionObjects_.find(path); object != sessionObjects_.end()) {
            service_->unserve(object->second);
            sessionObjects_.erase(object);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (interface == "org.kde.KGlobalAccel" || interface == "org.kde.kglobalaccel.Component") {
        std::lock_guard lock(mutex_);
        if (method == "getComponent") {
            const gchar* name = nullptr;
            g_variant_get(parameters, "(&s)", &name);
            // Only the component named after the first session's token exists. Any other name, or
            // any name before a session was created, gets NoSuchComponent.
            if (component_.empty() || component_ != name)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.kde.kglobalaccel.NoSuchComponent", name);
            else
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", ("/component/" + component_).c_str()));
        } else if (method == "unregister") {
            const gchar* name = nullptr;
            const gchar* id = nullptr;
            g_variant_get(parameters, "(&s&s)", &name, &id);
            // Reports true only for the right component and an id the list held, so removing the
            // same id twice answers false the second time.
            const bool removed = component_ == name && kdeList_.erase(id) > 0;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", removed));
        } else {
            // The remaining method is the component's shortcutNames, and the set's ordering
            // returns the names sorted.
            GVariantBuilder names;
            g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
            for (const auto& id : kdeList_) g_variant_builder_add(&names, "s", id.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
        }
        return;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (method == "CreateSession") {
        GVariant* options = g_variant_get_child_value(parameters, 0);
        const std::string token = option(options, "handle_token");
        const std::string sessionToken = option(options, "session_handle_token");
        // Session paths follow the request scheme but use session_handle_token; for example, token
        // s1 from ":1.42" gives .../session/1_42/s1.
        const std::string session = std::string(kPath) + "/session/" + escaped(sender) + "/" + sessionToken;
        g_variant_unref(options);
        {
            std::lock_guard lock(mutex_);
            ++created_;
            // The registration id is stored by path so that Close can unserve exactly this object.
            sessionObjects_[session] = service_->serve(session, "org.freedesktop.portal.Session");
            // Only the first session's token names the component, so ids bound by later sessions
            // land in the same list.
            if (component_.empty()) {
                component_ = sessionToken;
                service_->serve("/component/" + component_, "org.kde.kglobalaccel.Component");
            }
        }
        // The reply carries the request path first; respond() then schedules Response 0 with
        // session_handle on that path.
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
        // The session and the options' handle_token are used and the parent window string is
        // skipped. shortcuts and options are references of their own and are released below.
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
            // The answer repeats the description and prefixes the trigger with "Press ", so a
            // preferred trigger of CTRL+F9 comes back as "Press CTRL+F9".
            g_variant_builder_add(&answered, "{sv}", "trigger_description",
                                  g_variant_new_string(("Press " + asked.back().preferredTrigger).c_str()));
            g_variant_builder_add(&list, "(s@a{sv})", id, g_variant_builder_end(&answered));
            g_variant_unref(properties);
        }
        g_variant_unref(shortcuts);
        uint32_t code;
        {
            std::lock_guard lock(mutex_);
            // bound_ records every request, refused or not, while the live session and kdeList_
            // change only on code 0. The code stays in force for later calls until setBindAnswer()
            // changes it.
            code = bindAnswer_;
            bound_ = asked;
            if (code == 0) boundSession_ = session;
            if (code == 0)
                for (const auto& shortcut : asked) kdeList_.insert(shortcut.id);
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(o)", (std::string(kPath) + "/request/" + escaped(sender) + "/" + token).c_str()));
        // A refusal or failure sends its code with empty results, so the caller receives no
        // shortcuts, and the unused list builder is cleared.
        if (code == 0) g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
        else g_variant_builder_clear(&list);
        respond(sender, token, code, g_variant_builder_end(&results));
        return;
    }
    // Any other method, ListShortcuts among them, is refused with NotSupported and carries the
    // method's name as the message.
    g_variant_builder_clear(&results);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", method.c_str());
}

}  // namespace zd::test
