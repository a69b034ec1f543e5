#include "platform/linux/atspi/linux_accessibility_trust.h"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/app_resources.h"
#include "platform/linux/atspi/atspi_thread.h"
#include "platform/linux/xdg/desktop_settings_launcher.h"
#include "platform/log_sink.h"
#include "platform/linux/x11/x11_display.h"
#include "runtime/thread_handover.h"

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

// How long a question about IsEnabled waits for the bus launcher before its answer counts as
// late. A late answer says nothing about IsEnabled: the last answer stands (taken as "off", it
// would leave the program without hotkeys, or show the set-up's accessibility step, on a desktop
// that has accessibility on, only because a loaded machine kept the launcher from answering).
constexpr int kReadLimitMs = 1000;
// The one-off checks of the tests and tools, on connections of their own.
constexpr int kOneOffLimitMs = 5000;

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
        kOneOffLimitMs, nullptr, nullptr);
    g_object_unref(bus);
    return enabledOf(reply);
}

bool LinuxAccessibilityTrust::enableAccessibility() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kOneOffLimitMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

struct LinuxAccessibilityTrust::BusState {
    explicit BusState(BackendLogPtr log) : log(std::move(log)) {}
    const BackendLogPtr log;
    std::mutex mutex;
    bool answered = false;  // an answer, or an announcement, has come
    bool inFlight = false;  // a question is under way
    std::optional<bool> enabled;  // the last answer; none when nobody can be asked
    std::chrono::steady_clock::time_point lastAsked;
    // An announcement or a changed answer came since the last check: the next one does not reuse
    // the last answer.
    std::atomic<bool> announced{false};

    // On the AtspiThread only.
    GDBusConnection* bus = nullptr;  // where the questions and announcements go
    unsigned signalId = 0;
    unsigned filterId = 0;  // sees the announcements on GDBus's own thread

    std::mutex observersMutex;  // never held while waiting for the bus
    std::map<int, std::function<void()>> observers;
    int nextObserver = 0;

    // Stores an answer; tells the observers when it changes what the trust says.
    void apply(std::optional<bool> value) {
        bool changed;
        {
            std::lock_guard lock(mutex);
            changed = !answered || enabled != value;
            enabled = value;
            answered = true;
        }
        if (!changed) return;
        announced = true;
        notify();
    }

    void notify() {
        std::vector<std::function<void()>> current;
        {
            std::lock_guard lock(observersMutex);
            for (const auto& [id, observer] : observers) current.push_back(observer);
        }
        for (const auto& observer : current) observer();
    }
};

namespace {

using BusStatePtr = std::shared_ptr<LinuxAccessibilityTrust::BusState>;

void onEnabledReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusStatePtr> state(static_cast<BusStatePtr*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // No answer in time says nothing about IsEnabled: the last answer stands. A launcher that is
    // gone (no owner of its name) is an answer: nobody can be asked.
    const bool late = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (late) {
        (*state)->log->write(LogType::error,
                             "Accessibility: the accessibility bus (org.a11y.Bus) did not answer IsEnabled within " +
                                 std::to_string(kReadLimitMs) + " ms; the trust stays as it was");
    }
    if (error) g_error_free(error);
    const std::optional<bool> enabled = enabledOf(reply);
    {
        std::lock_guard lock((*state)->mutex);
        (*state)->inFlight = false;
    }
    if (!late) (*state)->apply(enabled);
}

void onSetReply(GObject* source, GAsyncResult* result, gpointer data);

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
    takeOver(data);
    auto& state = *static_cast<BusStatePtr*>(data);
    {
        std::lock_guard lock(state->mutex);
        state->enabled = *enabled;
        state->answered = true;
    }
    state->announced = true;
    state->notify();
    return message;
}

void forgetState(gpointer data) { delete static_cast<std::shared_ptr<LinuxAccessibilityTrust::BusState>*>(data); }

// On the AtspiThread: the session bus, connected once, with the announcements listened to
// before the first question (a change between the answer and the subscription is not missed).
GDBusConnection* connectLocked(const BusStatePtr& state) {
    if (state->bus) return state->bus;
    GDBusConnection* bus = sessionBus();
    if (!bus) return nullptr;
    // The subscription only makes the bus send us the announcements of /org/a11y/bus; the filter
    // handles them, on GDBus's own thread, as they arrive.
    state->signalId = g_dbus_connection_signal_subscribe(bus, "org.a11y.Bus", "org.freedesktop.DBus.Properties",
                                                         "PropertiesChanged", "/org/a11y/bus", "org.a11y.Status",
                                                         G_DBUS_SIGNAL_FLAGS_NONE, onStatusChanged, nullptr, nullptr);
    // GDBus hands the filter's data to its own thread under its own lock, unseen by ThreadSanitizer.
    auto* held = new BusStatePtr(state);
    handOver(held);
    state->filterId = g_dbus_connection_add_filter(bus, onBusMessage, held, forgetState);
    state->bus = bus;
    return bus;
}

// On the AtspiThread: asks the launcher for IsEnabled; the reply comes there too.
void askEnabled(const BusStatePtr& state) {
    {
        std::lock_guard lock(state->mutex);
        if (state->inFlight) return;
        state->inFlight = true;
        state->lastAsked = std::chrono::steady_clock::now();
    }
    GDBusConnection* bus = connectLocked(state);
    if (!bus) {
        {
            std::lock_guard lock(state->mutex);
            state->inFlight = false;
        }
        state->apply(std::nullopt);
        return;
    }
    g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadLimitMs, nullptr, onEnabledReply, new BusStatePtr(state));
}

// On the AtspiThread: switches IsEnabled on, then asks for it again.
void switchOn(const BusStatePtr& state) {
    GDBusConnection* bus = connectLocked(state);
    if (!bus) return state->apply(std::nullopt);
    g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kReadLimitMs, nullptr, onSetReply, new BusStatePtr(state));
}

void onSetReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusStatePtr> state(static_cast<BusStatePtr*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
    askEnabled(*state);
}

}  // namespace

LinuxAccessibilityTrust::LinuxAccessibilityTrust(std::shared_ptr<AtspiThread> thread, BackendLogPtr log)
    : thread_(std::move(thread)), bus_(std::make_shared<BusState>(std::move(log))) {
    if (!thread_) throw std::invalid_argument("LinuxAccessibilityTrust needs the accessibility thread");
    // The first answer is asked for at once, so that it is there by the first check.
    thread_->post([state = bus_] { askEnabled(state); });
}

LinuxAccessibilityTrust::~LinuxAccessibilityTrust() {
    // The connection and its subscription belong to the AtspiThread; what is still under way there
    // keeps the state alive until it is done.
    thread_->post([state = bus_] {
        if (!state->bus) return;
        g_dbus_connection_remove_filter(state->bus, state->filterId);
        g_dbus_connection_signal_unsubscribe(state->bus, state->signalId);
        g_object_unref(state->bus);
        state->bus = nullptr;
    });
}

Cancellable LinuxAccessibilityTrust::observeChanges(std::function<void()> changed) {
    if (!changed) return {};
    thread_->post([state = bus_] { connectLocked(state); });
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

bool LinuxAccessibilityTrust::enabledNow(bool prompt) {
    bool ask = prompt;
    bool answered;
    std::optional<bool> enabled;
    {
        std::lock_guard lock(bus_->mutex);
        answered = bus_->answered;
        enabled = bus_->enabled;
        // Unanswered (the last question came back late): asked again at the next check.
        if (!bus_->inFlight && (!answered || std::chrono::steady_clock::now() - bus_->lastAsked >= kAskAgainAfter))
            ask = true;
    }
    if (prompt) thread_->post([state = bus_] { switchOn(state); });
    else if (ask) thread_->post([state = bus_] { askEnabled(state); });
    if (!answered) {
        // The bus has not answered yet (a loaded machine, a stopped launcher): the trust is not
        // taken away for that. Its observers hear the answer when it comes.
        if (!unansweredLogged_.exchange(true)) {
            bus_->log->write(LogType::info,
                             "Accessibility: the accessibility bus has not answered yet; the trust is taken as granted "
                             "until it does");
        }
        return true;
    }
    return enabled.value_or(false);
}

bool LinuxAccessibilityTrust::isTrusted(bool prompt) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool announced = bus_->announced.exchange(false);
    if (!prompt && !announced && lastAnswer_ && now - lastCheck_ < kAnswerLasts) return *lastAnswer_;
    lastCheck_ = now;
    const bool keys = keyExtensionsLocked();
    lastAnswer_ = enabledNow(prompt) && keys;
    return *lastAnswer_;
}

bool LinuxAccessibilityTrust::openSettings() {
    return DesktopSettingsLauncher::open({{"gnome-control-center", "universal-access"}, {"systemsettings", "kcm_access"}});
}

}  // namespace zd
