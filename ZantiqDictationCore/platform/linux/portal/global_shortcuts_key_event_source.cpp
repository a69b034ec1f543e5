#include "platform/linux/portal/global_shortcuts_key_event_source.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "platform/desktop_session.h"
#include "platform/desktop_shortcuts.h"
#include "platform/key_map.h"

namespace zd {
namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(10);  // requests that ask nobody
constexpr const char* kIdPrefix = "hotkey-";

std::string readable(const std::string& why) {
    if (why == DesktopPortal::refused) return "the desktop's question was declined";
    if (why == DesktopPortal::timeout) return "the desktop's question was not answered";
    if (why == DesktopPortal::failed) return "the desktop could not bind it";
    return why;
}

}  // namespace

GlobalShortcutsKeyEventSource::GlobalShortcutsKeyEventSource(std::unique_ptr<KeyEventSource> fallback, std::string portal)
    : fallback_(std::move(fallback)), portal_(std::move(portal)) {}

GlobalShortcutsKeyEventSource::~GlobalShortcutsKeyEventSource() { stop(); }

std::optional<std::string> GlobalShortcutsKeyEventSource::trigger(uint16_t keyCode, uint64_t modifiers) {
    // The key tapped on its own as "fn" is the right Ctrl key.
    const auto keysym = keyCode == KeyMap::keyCodeFn ? std::optional<uint32_t>(0xffe4 /* Control_R */)
                                                     : KeyMap::keysymForKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    char name[64];
    if (xkb_keysym_get_name(*keysym, name, sizeof name) <= 0) return std::nullopt;
    std::string out;
    const std::pair<uint64_t, const char*> parts[] = {{KeyMap::controlFlag, "CTRL+"}, {KeyMap::optionFlag, "ALT+"},
                                                      {KeyMap::shiftFlag, "SHIFT+"}, {KeyMap::commandFlag, "LOGO+"}};
    for (const auto& [flag, part] : parts)
        if (modifiers & flag) out += part;
    return out + name;
}

std::string GlobalShortcutsKeyEventSource::shortcutId(uint16_t keyCode, uint64_t modifiers) {
    return kIdPrefix + std::to_string(keyCode) + "-" + std::to_string(modifiers & KeyMap::hotkeyModifierMask);
}

std::optional<std::pair<uint16_t, uint64_t>> GlobalShortcutsKeyEventSource::parseShortcutId(const std::string& id) {
    const std::string prefix = kIdPrefix;
    if (id.rfind(prefix, 0) != 0) return std::nullopt;
    std::istringstream in(id.substr(prefix.size()));
    unsigned long code = 0;
    unsigned long long modifiers = 0;
    char dash = 0;
    if (!(in >> code >> dash >> modifiers) || dash != '-' || code > 0xFFFF || !in.eof()) return std::nullopt;
    return std::make_pair(static_cast<uint16_t>(code), static_cast<uint64_t>(modifiers));
}

void GlobalShortcutsKeyEventSource::setGrabHandler(GrabHandler onGrab) {
    std::lock_guard lock(mutex_);
    onGrab_ = std::move(onGrab);
}

std::expected<void, KeyEventSource::Failure> GlobalShortcutsKeyEventSource::start(EventHandler onEvent,
                                                                                 InvalidationHandler onInvalidated) {
    std::lock_guard lock(mutex_);
    if (running_) return {};
    onEvent_ = std::move(onEvent);
    onInvalidated_ = std::move(onInvalidated);
    invalidated_ = false;
    stopping_ = false;
    if (fallback_) {
        // Without an X11 display the portal alone serves.
        (void)fallback_->start(
            [this](const KeyEvent& event) {
                {
                    std::lock_guard lock(mutex_);
                    if (bound_.contains({event.keyCode, event.flags & KeyMap::hotkeyModifierMask})) return;
                }
                if (onEvent_) onEvent_(event);
            },
            [this] { invalidate(); });
    }
    context_ = g_main_context_new();
    cancel_ = g_cancellable_new();
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return {};
}

void GlobalShortcutsKeyEventSource::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        stopping_ = true;
        g_cancellable_cancel(cancel_);
        g_main_context_wakeup(context_);
        thread = std::move(thread_);
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    else if (thread.joinable()) thread.detach();
    if (fallback_) fallback_->stop();
    std::lock_guard lock(mutex_);
    g_main_context_unref(context_);
    context_ = nullptr;
    g_object_unref(cancel_);
    cancel_ = nullptr;
    bound_.clear();
    declined_.clear();
    fallbackGrabbed_.clear();
}

bool GlobalShortcutsKeyEventSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

KeyEventSource::Grab GlobalShortcutsKeyEventSource::grabKey(uint16_t keyCode, uint64_t modifiers) {
    modifiers &= KeyMap::hotkeyModifierMask;
    const Combination combination{keyCode, modifiers};
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            wanted_.insert(combination);
            return Grab::notGrabbable;
        }
        if (trigger(keyCode, modifiers) && !declined_.contains(combination)) {
            const bool added = wanted_.insert(combination).second;
            if (bound_.contains(combination)) return Grab::grabbed;
            if (added) scheduleSync();
            return Grab::askingDesktop;
        }
        wanted_.insert(combination);
    }
    const Grab outcome = fallback_ ? fallback_->grabKey(keyCode, modifiers) : Grab::notGrabbable;
    std::lock_guard lock(mutex_);
    if (outcome == Grab::grabbed) fallbackGrabbed_.insert(combination);
    return outcome;
}

void GlobalShortcutsKeyEventSource::ungrabKey(uint16_t keyCode, uint64_t modifiers) {
    modifiers &= KeyMap::hotkeyModifierMask;
    const Combination combination{keyCode, modifiers};
    bool fromFallback = false;
    {
        std::lock_guard lock(mutex_);
        wanted_.erase(combination);
        declined_.erase(combination);
        fromFallback = fallbackGrabbed_.erase(combination) > 0;
        if (running_ && bound_.contains(combination)) scheduleSync();
    }
    if (fromFallback && fallback_) fallback_->ungrabKey(keyCode, modifiers);
}

void GlobalShortcutsKeyEventSource::scheduleSync() {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer self) {
            static_cast<GlobalShortcutsKeyEventSource*>(self)->sync();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(idle, context_);
    g_source_unref(idle);
}

void GlobalShortcutsKeyEventSource::run() {
    g_main_context_push_thread_default(context_);
    guint shortcuts = 0, owner = 0;
    auto bus = DesktopPortal::sessionBus(portal_);
    if (bus) {
        bus_ = *bus;
        owner = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                   "NameOwnerChanged", "/org/freedesktop/DBus", portal_.c_str(),
                                                   G_DBUS_SIGNAL_FLAGS_NONE, ownerSignal, this, nullptr);
        shortcuts = g_dbus_connection_signal_subscribe(bus_, portal_.c_str(), interfaceName, nullptr,
                                                       DesktopPortal::objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       shortcutSignal, this, nullptr);
    } else {
        busFailure_ = "the session bus cannot be reached (" + bus.error() + ")";
    }
    sync();
    while (!stopping_) g_main_context_iteration(context_, TRUE);
    if (bus_) {
        g_dbus_connection_signal_unsubscribe(bus_, shortcuts);
        g_dbus_connection_signal_unsubscribe(bus_, owner);
        closeSession();
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    // Sources still pending (a sync asked for during the stop) are dropped with the context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

void GlobalShortcutsKeyEventSource::closeSession() {
    DesktopPortal::closeSession(bus_, portal_, session_);
    session_.clear();
    std::lock_guard lock(mutex_);
    bound_.clear();
}

void GlobalShortcutsKeyEventSource::sync() {
    if (stopping_) return;
    std::set<Combination> desired;
    {
        std::lock_guard lock(mutex_);
        for (const auto& combination : wanted_)
            if (!declined_.contains(combination) && trigger(combination.first, combination.second))
                desired.insert(combination);
        // A session binds its shortcuts once: other keys need a new session.
        if (desired == bound_ && (!session_.empty() || desired.empty())) return;
    }
    closeSession();
    pressed_.clear();
    // KDE takes a modifier key on its own for a key of another name, which never comes.
    if (DesktopSession::current().family == DesktopSession::Family::kde) {
        std::set<Combination> modifierAlone;
        for (const auto& combination : desired)
            if (combination.first == KeyMap::keyCodeFn) modifierAlone.insert(combination);
        for (const auto& combination : modifierAlone) desired.erase(combination);
        if (!modifierAlone.empty()) fallBack(modifierAlone, "KDE cannot bind a modifier key on its own as a shortcut");
    }
    if (desired.empty()) return;
    if (!bus_) {
        fallBack(desired, busFailure_);
        return;
    }

    // The shortcuts as the portal takes them.
    const auto shortcutList = [&desired] {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& [keyCode, modifiers] : desired) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(description));
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                  g_variant_new_string(trigger(keyCode, modifiers)->c_str()));
            g_variant_builder_add(&list, "(s@a{sv})", shortcutId(keyCode, modifiers).c_str(),
                                  g_variant_builder_end(&properties));
        }
        return g_variant_builder_end(&list);
    };

    // 1. A session. Its token is the same in every run: a desktop that keeps shortcuts under the
    // session's name when it knows no application id (KDE) finds the keys it bound before, where a
    // new name would find them taken by the old one and bind nothing. The shortcuts go along too:
    // KDE binds them there and lists them in the answer, while its BindShortcuts opens System
    // Settings at every call; other portals drop the option and bind them below.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    std::string handle = DesktopPortal::token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList());
    auto created = DesktopPortal::request(bus_, portal_, interfaceName, "CreateSession",
                                          g_variant_new("(a{sv})", &options), handle, kAnswerLimit, cancel_);
    if (!created) {
        if (created.error() != DesktopPortal::cancelled)
            fallBack(desired, "the desktop portal could not start a shortcut session: " + readable(created.error()));
        return;
    }
    if (GVariant* value = g_variant_lookup_value(*created, "session_handle", nullptr)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            session_ = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    if (session_.empty()) {
        g_variant_unref(*created);
        fallBack(desired, "the desktop portal gave no shortcut session");
        return;
    }

    // 2. The shortcuts, unless the session already lists every one: the desktop may ask the user,
    // who may choose other keys.
    std::expected<GVariant*, std::string> bound = *created;
    std::set<std::string> listedIds;
    if (GVariant* shortcuts = g_variant_lookup_value(*created, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts);
        const gchar* id = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) listedIds.insert(id);
        g_variant_unref(shortcuts);
    }
    const bool boundAtCreation = std::ranges::all_of(
        desired, [&](const Combination& c) { return listedIds.contains(shortcutId(c.first, c.second)); });
    if (!boundAtCreation) {
        g_variant_unref(*created);
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        handle = DesktopPortal::token();
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
        bound = DesktopPortal::request(bus_, portal_, interfaceName, "BindShortcuts",
                                       g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcutList(), "", &options),
                                       handle, bindLimit, cancel_);
    }
    if (!bound) {
        if (bound.error() == DesktopPortal::cancelled) return;
        closeSession();
        fallBack(desired, readable(bound.error()));
        return;
    }
    // What the desktop bound, and to which keys in its own words.
    std::map<std::string, std::string> triggers;
    bool listed = false;
    if (GVariant* shortcuts = g_variant_lookup_value(*bound, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        listed = true;
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts);
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            const gchar* text = nullptr;
            triggers[id] = g_variant_lookup(properties, "trigger_description", "&s", &text) && text ? text : "";
            g_variant_unref(properties);
        }
        g_variant_unref(shortcuts);
    }
    g_variant_unref(*bound);
    std::set<Combination> missing;
    // KDE lists a shortcut whose keys another of its shortcuts holds (KRunner's Alt+Space) as bound
    // to them, but gives it no keys.
    const DesktopShortcuts desktopKeys = DesktopShortcuts::of(DesktopSession::current());
    for (const auto& combination : desired) {
        const auto found = triggers.find(shortcutId(combination.first, combination.second));
        if (listed && found == triggers.end()) {
            missing.insert(combination);
            continue;
        }
        const std::string keys = found != triggers.end() ? found->second : "";
        const auto given = DesktopShortcuts::kdeKeys(keys);
        const auto keysym = KeyMap::keysymForKeyCode(combination.first);
        const bool asAsked = keys.empty() || (given && keysym && given->first == xkb_keysym_to_lower(*keysym) &&
                                              given->second == combination.second);
        if (const auto owner = desktopKeys.owner(combination.first, combination.second); owner && asAsked) {
            fallBack({combination}, "the desktop keeps it for " + *owner);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            bound_.insert(combination);
        }
        report(combination, Grab::grabbed, true,
               keys.empty() ? "the desktop binds it as a shortcut" : "the desktop binds it as a shortcut, to " + keys);
    }
    if (!missing.empty()) fallBack(missing, "the desktop left it out of the shortcuts it bound");
    // Grabs that changed while the desktop was asking.
    scheduleSync();
}

void GlobalShortcutsKeyEventSource::fallBack(const std::set<Combination>& combinations, const std::string& detail) {
    for (const auto& combination : combinations) {
        {
            std::lock_guard lock(mutex_);
            if (!wanted_.contains(combination)) continue;
            declined_.insert(combination);
        }
        const Grab outcome = fallback_ ? fallback_->grabKey(combination.first, combination.second) : Grab::notGrabbable;
        {
            std::lock_guard lock(mutex_);
            if (outcome == Grab::grabbed) fallbackGrabbed_.insert(combination);
        }
        report(combination, outcome, false, detail);
    }
}

void GlobalShortcutsKeyEventSource::report(Combination combination, Grab outcome, bool boundByDesktop,
                                           const std::string& detail) {
    GrabHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = onGrab_;
    }
    if (handler) handler(combination.first, combination.second, outcome, boundByDesktop, detail);
}

void GlobalShortcutsKeyEventSource::invalidate() {
    if (invalidated_.exchange(true)) return;
    if (onInvalidated_) onInvalidated_();
}

void GlobalShortcutsKeyEventSource::shortcutSignal(GDBusConnection*, const char*, const char*, const char*,
                                                   const char* signal, GVariant* parameters, void* self) {
    const std::string name = signal ? signal : "";
    if (name == "Activated" || name == "Deactivated")
        static_cast<GlobalShortcutsKeyEventSource*>(self)->onShortcut(name == "Activated", parameters);
}

void GlobalShortcutsKeyEventSource::onShortcut(bool activated, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")) || session_.empty()) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    if (session_ != session) return;
    const auto combination = parseShortcutId(id);
    if (!combination) return;
    {
        std::lock_guard lock(mutex_);
        if (!bound_.contains(*combination)) return;
    }
    KeyEvent event;
    event.keyCode = combination->first;
    event.flags = combination->second;
    if (activated) {
        event.type = KeyEvent::keyDown;
        event.autorepeat = !pressed_.insert(*combination).second;
    } else {
        event.type = KeyEvent::keyUp;
        if (pressed_.erase(*combination) == 0) return;
    }
    if (onEvent_) onEvent_(event);
}

void GlobalShortcutsKeyEventSource::ownerSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                                                GVariant* parameters, void* self) {
    static_cast<GlobalShortcutsKeyEventSource*>(self)->onOwnerChanged(parameters);
}

void GlobalShortcutsKeyEventSource::onOwnerChanged(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &newOwner);
    if (portal_ != name || (newOwner && *newOwner) || session_.empty()) return;
    // The portal went away with the session and its shortcuts: a new observation binds them again.
    session_.clear();
    {
        std::lock_guard lock(mutex_);
        bound_.clear();
    }
    invalidate();
}

}  // namespace zd
