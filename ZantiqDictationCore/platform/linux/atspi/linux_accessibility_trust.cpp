#include "platform/linux/atspi/linux_accessibility_trust.h"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "platform/linux/xdg/desktop_settings_launcher.h"
#include "platform/linux/x11/x11_display.h"

namespace zd {
namespace {

// The session bus, without letting GIO start a bus of its own when the session has none.
GDBusConnection* sessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return nullptr;
    }
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// How long a read or a switch of IsEnabled waits for the bus launcher: the bus's own default. A
// loaded machine can keep the launcher from answering for seconds, and a late answer is still an
// answer: taken as "off", it would leave the program without hotkeys (or show the set-up's
// accessibility step) on a desktop that has accessibility on.
constexpr int kBusDefaultTimeout = -1;

// The hotkeys and the permission checks each ask once a second; one look at the desktop answers
// both.
constexpr auto kAnswerLasts = std::chrono::milliseconds(900);

// The bus announces changes of IsEnabled; it is asked again only this seldom, in case an
// announcement was missed (a restarted bus launcher, a desktop that does not send them).
constexpr auto kAskAgainAfter = std::chrono::seconds(30);

std::optional<bool> enabledOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> enabled;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

}  // namespace

std::shared_ptr<AccessibilityTrust> AccessibilityTrust::shared() {
    static auto instance = std::make_shared<LinuxAccessibilityTrust>();
    return instance;
}

bool LinuxAccessibilityTrust::displayHasKeyExtensions() {
    Display* display = X11Display::open();
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    const bool record = XQueryExtension(display, "RECORD", &opcode, &event, &error);
    const bool xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error);
    X11Display::close(display);
    return record && xtest;
}

std::optional<bool> LinuxAccessibilityTrust::accessibilityEnabled() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kBusDefaultTimeout, nullptr, nullptr);
    g_object_unref(bus);
    return enabledOf(reply);
}

bool LinuxAccessibilityTrust::enableAccessibility() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusDefaultTimeout, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

struct LinuxAccessibilityTrust::BusState {
    std::mutex mutex;
    bool asked = false;     // a reply (or the first synchronous answer) has come
    bool inFlight = false;  // a read is under way
    std::optional<bool> enabled;
    std::chrono::steady_clock::time_point lastAsked;
    // An announcement came since the last check: the next one does not reuse the last answer.
    std::atomic<bool> announced{false};

    std::mutex observersMutex;  // never held while waiting for the bus
    std::map<int, std::function<void()>> observers;
    int nextObserver = 0;

    void apply(bool value) {
        {
            std::lock_guard lock(mutex);
            enabled = value;
            asked = true;
        }
        announced = true;
    }
};

namespace {

void onEnabledReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<LinuxAccessibilityTrust::BusState>> state(
        static_cast<std::shared_ptr<LinuxAccessibilityTrust::BusState>*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // No answer in time says nothing about IsEnabled: the last answer stands. A launcher that is
    // gone (no owner of its name) is an answer: nobody can be asked.
    const bool unanswered = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (error) g_error_free(error);
    const std::optional<bool> enabled = enabledOf(reply);
    std::lock_guard lock((*state)->mutex);
    if (!unanswered) (*state)->enabled = enabled;
    (*state)->asked = true;
    (*state)->inFlight = false;
}

// IsEnabled from the body of org.freedesktop.DBus.Properties.PropertiesChanged, (sa{sv}as), when
// it announces org.a11y.Status's.
std::optional<bool> announcedEnabled(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return std::nullopt;
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
    gboolean enabled = FALSE;
    const bool found = g_strcmp0(interface, "org.a11y.Status") == 0 && g_variant_lookup(changed, "IsEnabled", "b", &enabled);
    g_variant_unref(changed);
    if (!found) return std::nullopt;
    return enabled != FALSE;
}

// The subscription only makes the bus send us the announcements of /org/a11y/bus; the filter
// below handles them, on the bus's own thread, as they arrive.
void onStatusChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {}

// The same announcements as they arrive, on the bus's own thread: applied and passed on to the
// observers at once.
GDBusMessage* onBusMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_path(message), "/org/a11y/bus") != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "PropertiesChanged") != 0)
        return message;
    const auto enabled = announcedEnabled(g_dbus_message_get_body(message));
    if (!enabled) return message;
    auto& state = *static_cast<std::shared_ptr<LinuxAccessibilityTrust::BusState>*>(data);
    state->apply(*enabled);
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(state->observersMutex);
        for (const auto& [id, observer] : state->observers) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
    return message;
}

void forgetState(gpointer data) { delete static_cast<std::shared_ptr<LinuxAccessibilityTrust::BusState>*>(data); }

}  // namespace

LinuxAccessibilityTrust::LinuxAccessibilityTrust()
    : replies_(g_main_context_new()), bus_(std::make_shared<BusState>()) {}

LinuxAccessibilityTrust::~LinuxAccessibilityTrust() {
    if (signalBus_) {
        g_dbus_connection_remove_filter(signalBus_, filterId_);
        g_dbus_connection_signal_unsubscribe(signalBus_, signalId_);
        g_object_unref(signalBus_);
    }
    // What is still queued here (replies, the subscription's dispatches) runs now.
    while (g_main_context_iteration(replies_, FALSE)) {
    }
    g_main_context_unref(replies_);
}

void LinuxAccessibilityTrust::listenLocked(GDBusConnection* bus) {
    if (signalBus_) return;
    // The subscription's (empty) dispatches go to replies_, which the checks drain.
    g_main_context_push_thread_default(replies_);
    signalId_ = g_dbus_connection_signal_subscribe(bus, "org.a11y.Bus", "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged", "/org/a11y/bus", "org.a11y.Status",
                                                   G_DBUS_SIGNAL_FLAGS_NONE, onStatusChanged, nullptr, nullptr);
    g_main_context_pop_thread_default(replies_);
    filterId_ = g_dbus_connection_add_filter(bus, onBusMessage, new std::shared_ptr<BusState>(bus_), forgetState);
    signalBus_ = G_DBUS_CONNECTION(g_object_ref(bus));
}

Cancellable LinuxAccessibilityTrust::observeChanges(std::function<void()> changed) {
    if (!changed) return {};
    {
        std::lock_guard lock(mutex_);
        GDBusConnection* bus = sessionBus();
        if (!bus) return {};
        listenLocked(bus);
        g_object_unref(bus);
    }
    std::lock_guard lock(bus_->observersMutex);
    const int id = bus_->nextObserver++;
    bus_->observers.emplace(id, std::move(changed));
    std::weak_ptr<BusState> weak = bus_;
    return Cancellable([weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->observersMutex);
            state->observers.erase(id);
        }
    });
}

bool LinuxAccessibilityTrust::keyExtensionsLocked() {
    bool opened = false;
    display_ = connection_.get(&opened);
    if (!display_) return false;
    if (opened) keyExtensions_.reset();
    // A server's extensions do not change while the connection lasts.
    if (!keyExtensions_) {
        int opcode = 0, event = 0, error = 0;
        const bool record = XQueryExtension(display_, "RECORD", &opcode, &event, &error);
        const bool xtest = XQueryExtension(display_, "XTEST", &opcode, &event, &error);
        keyExtensions_ = record && xtest;
    }
    // One cheap request, written at once, proves the server is still there: writing to a lost
    // connection fails here. Nothing waits for an answer.
    XNoOp(display_);
    XFlush(display_);
    return !connection_.lost() && *keyExtensions_;
}

std::optional<bool> LinuxAccessibilityTrust::enabledLocked() {
    // Replies that came since the last check are applied now.
    while (g_main_context_iteration(replies_, FALSE)) {
    }
    bool asked;
    {
        std::lock_guard lock(bus_->mutex);
        asked = bus_->asked;
        if (bus_->asked && (bus_->inFlight || (signalBus_ && std::chrono::steady_clock::now() - bus_->lastAsked < kAskAgainAfter))) {
            return bus_->enabled;
        }
    }
    GDBusConnection* bus = sessionBus();
    if (bus && !(signalBus_ && asked)) {
        // Listening first: a change between the answer and the subscription is not missed.
        listenLocked(bus);
        const std::optional<bool> enabled = accessibilityEnabled();
        std::lock_guard lock(bus_->mutex);
        bus_->enabled = enabled;
        bus_->asked = true;
        bus_->lastAsked = std::chrono::steady_clock::now();
        g_object_unref(bus);
        return enabled;
    }
    if (!bus) {
        std::lock_guard lock(bus_->mutex);
        bus_->enabled.reset();
        return std::nullopt;
    }
    {
        std::lock_guard lock(bus_->mutex);
        bus_->inFlight = true;
        bus_->lastAsked = std::chrono::steady_clock::now();
    }
    g_main_context_push_thread_default(replies_);
    g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusDefaultTimeout, nullptr, onEnabledReply,
                           new std::shared_ptr<BusState>(bus_));
    g_main_context_pop_thread_default(replies_);
    g_object_unref(bus);
    std::lock_guard lock(bus_->mutex);
    return bus_->enabled;
}

bool LinuxAccessibilityTrust::isTrusted(bool prompt) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool announced = bus_->announced.exchange(false);
    if (!prompt && !announced && lastAnswer_ && now - lastCheck_ < kAnswerLasts) return *lastAnswer_;
    lastCheck_ = now;
    lastAnswer_ = keyExtensionsLocked() && (prompt ? promptedLocked() : enabledLocked().value_or(false));
    return *lastAnswer_;
}

bool LinuxAccessibilityTrust::promptedLocked() {
    // Asked for by the user: answered from the bus itself.
    auto enabled = accessibilityEnabled();
    if (enabled == std::optional<bool>(false) && enableAccessibility()) enabled = accessibilityEnabled();
    {
        std::lock_guard busLock(bus_->mutex);
        bus_->enabled = enabled;
        bus_->asked = true;
    }
    return enabled.value_or(false);
}

bool LinuxAccessibilityTrust::openSettings() {
    return DesktopSettingsLauncher::open({{"gnome-control-center", "universal-access"}, {"systemsettings", "kcm_access"}});
}

}  // namespace zd
