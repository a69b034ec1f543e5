/*
 * Delivers global hotkeys through the portal's GlobalShortcuts interface, handing keys the desktop
 * cannot or will not bind to a fallback KeyEventSource. grabKey and ungrabKey record combinations
 * under mutex_ and schedule sync on a private context that the worker thread started by start
 * iterates. sync compares wanted with bound, opens a fresh session, binds, and reports each
 * outcome through the grab handler. Activated and Deactivated signals for the session become key
 * events, and the fallback's copies of portal-bound keys are dropped. When the portal's name loses
 * its owner the session is forgotten and the invalidation handler fires.
 */
#include "platform/linux/portal/global_shortcuts_key_event_source.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "platform/desktop_shortcuts.h"
#include "platform/key_map.h"

namespace zd {
namespace {

// The limit for requests needing no user input, such as CreateSession, and for each KGlobalAccel
// call; binding waits up to bindLimit instead.
constexpr auto kAnswerLimit = std::chrono::seconds(10);  // requests that ask nobody
// parseShortcutId rejects names without this prefix, which confines forgetEarlierShortcuts to this
// program's own entries.
constexpr const char* kIdPrefix = "hotkey-";

// Turns DesktopPortal's outcome words into report text; anything else, cancelled or a bus message,
// passes through unchanged.
std::string readable(const std::string& why) {
    if (why == DesktopPortal::refused) return "the desktop's question was declined";
    if (why == DesktopPortal::timeout) return "the desktop's question was not answered";
    if (why == DesktopPortal::failed) return "the desktop could not bind it";
    return why;
}

}  // namespace

GlobalShortcutsKeyEventSource::GlobalShortcutsKeyEventSource(std::unique_ptr<KeyEventSource> fallback,
                                                             DesktopSession::Family desktop, std::string portal,
                                                             std::string kdeShortcuts)
    : fallback_(std::move(fallback)),
      desktop_(desktop),
      portal_(std::move(portal)),
      kdeShortcuts_(std::move(kdeShortcuts)) {}

GlobalShortcutsKeyEventSource::~GlobalShortcutsKeyEventSource() { stop(); }

// Builds the preferred_trigger text: present modifiers in the fixed order CTRL, ALT, SHIFT, LOGO,
// then the xkb name of the key's keysym, so control and shift on a key whose keysym is named F5
// give "CTRL+SHIFT+F5". nullopt marks a key the portal cannot be offered.
std::optional<std::string> GlobalShortcutsKeyEventSource::trigger(uint16_t keyCode, uint64_t modifiers) {
    // The key tapped on its own as "fn" is the right Ctrl key.
    const auto keysym = keyCode == KeyMap::keyCodeFn ? std::optional<uint32_t>(0xffe4 /* Control_R */)
                                                     : KeyMap::keysymForKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    char name[64];
    // A length of zero or less means xkb has no name for the keysym.
    if (xkb_keysym_get_name(*keysym, name, sizeof name) <= 0) return std::nullopt;
    std::string out;
    const std::pair<uint64_t, const char*> parts[] = {{KeyMap::controlFlag, "CTRL+"}, {KeyMap::optionFlag, "ALT+"},
                                                      {KeyMap::shiftFlag, "SHIFT+"}, {KeyMap::commandFlag, "LOGO+"}};
    for (const auto& [flag, part] : parts)
        if (modifiers & flag) out += part;
    return out + name;
}

std::string GlobalShortcutsKeyEventSource::shortcutId(uint16_t keyCode, uint64_t modifiers) {
    // The mask keeps stray bits from giving one combination two ids: key 49 with masked modifiers
    // 8 gives "hotkey-49-8".
    return kIdPrefix + std::to_string(keyCode) + "-" + std::to_string(modifiers & KeyMap::hotkeyModifierMask);
}

std::optional<std::pair<uint16_t, uint64_t>> GlobalShortcutsKeyEventSource::parseShortcutId(const std::string& id) {
    const std::string prefix = kIdPrefix;
    if (id.rfind(prefix, 0) != 0) return std::nullopt;
    std::istringstream in(id.substr(prefix.size()));
    unsigned long code = 0;
    unsigned long long modifiers = 0;
    char dash = 0;
    // Needs the prefix, a number, one dash, a number and nothing after; codes above 0xFFFF fail.
    // Modifiers come back as written, not masked again.
    if (!(in >> code >> dash >> modifiers) || dash != '-' || code > 0xFFFF || !in.eof()) return std::nullopt;
    return std::make_pair(static_cast<uint16_t>(code), static_cast<uint64_t>(modifiers));
}

void GlobalShortcutsKeyEventSource::setGrabHandler(GrabHandler onGrab) {
    // Under the lock because report reads the handler from the worker thread.
    std::lock_guard lock(mutex_);
    onGrab_ = std::move(onGrab);
}

std::expected<void, KeyEventSource::Failure> GlobalShortcutsKeyEventSource::start(EventHandler onEvent,
                                                                                 InvalidationHandler onInvalidated) {
    {
        std::lock_guard lock(mutex_);
        // A second start while running succeeds without touching the handlers or flags.
        if (running_) return {};
        onEvent_ = std::move(onEvent);
        onInvalidated_ = std::move(onInvalidated);
        invalidated_ = false;
        stopping_ = false;
    }
    if (fallback_) {
        // Without an X11 display the portal alone serves. Started without this source's lock, as
        // every other call into it is: its thread holds its display while it hands a key event
        // here, which takes the lock, and its start talks to that display.
        (void)fallback_->start(
            [this](const KeyEvent& event) {
                {
                    std::lock_guard lock(mutex_);
                    // A combination the portal has bound arrives through onShortcut, so the
                    // fallback's copy is dropped to avoid delivering it twice.
                    if (bound_.contains({event.keyCode, event.flags & KeyMap::hotkeyModifierMask})) return;
                }
                if (onEvent_) onEvent_(event);
            },
            [this] { invalidate(); });
    }
    std::lock_guard lock(mutex_);
    // Created before running_ is set, so grabKey's scheduleSync finds a context as soon as it sees
    // running; the thread's first sync binds what was wanted earlier.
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
        // stopping_ ends run's loop, cancelling aborts a portal request or KGlobalAccel call in
        // progress, and the wakeup returns the blocked iteration so the loop sees the flag.
        stopping_ = true;
        g_cancellable_cancel(cancel_);
        g_main_context_wakeup(context_);
        thread = std::move(thread_);
    }
    // A stop called on the worker thread itself, from a handler, cannot join it, so the thread is
    // detached instead.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    else if (thread.joinable()) thread.detach();
    if (fallback_) fallback_->stop();
    // After the join the context and cancellable are released and bound state cleared so the next
    // start binds from scratch; wanted_ is kept, carrying earlier grabs over.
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
    // Returns grabbed only when the portal already holds the combination; a portal-bindable one
    // otherwise returns askingDesktop, with the final outcome reported later. Before start it is
    // remembered and notGrabbable returned; keys without a trigger or already declined go to the
    // fallback.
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
            // A combination already wanted has a sync pending or under way, so only a newly added
            // one schedules another.
            if (added) scheduleSync();
            return Grab::askingDesktop;
        }
        wanted_.insert(combination);
    }
    // The fallback is called without the lock, as in start.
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
        // Only a combination the portal holds needs a new session; one still being asked for is
        // left out by the next sync, which rereads wanted_.
        if (running_ && bound_.contains(combination)) scheduleSync();
    }
    if (fromFallback && fallback_) fallback_->ungrabKey(keyCode, modifiers);
}

// Queues sync on the worker's context, so sync always runs on the worker thread, one at a time,
// whichever thread asked.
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
    // Fetched on the worker, so the Register call blocks this thread rather than start's caller.
    auto bus = DesktopPortal::sessionBus(portal_);
    if (bus) {
        bus_ = *bus;
        // The arg0 filter on the portal name lets onOwnerChanged see only that name's owner
        // changes.
        owner = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                   "NameOwnerChanged", "/org/freedesktop/DBus", portal_.c_str(),
                                                   G_DBUS_SIGNAL_FLAGS_NONE, ownerSignal, this, nullptr);
        // Every signal of the shortcuts interface on the portal object; shortcutSignal keeps
        // Activated and Deactivated.
        shortcuts = g_dbus_connection_signal_subscribe(bus_, portal_.c_str(), interfaceName, nullptr,
                                                       DesktopPortal::objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       shortcutSignal, this, nullptr);
    } else {
        // Without a bus, sync hands every wanted key to the fallback with this text.
        busFailure_ = "the session bus cannot be reached (" + bus.error() + ")";
    }
    sync();
    while (!stopping_) g_main_context_iteration(context_, TRUE);
    if (bus_) {
        g_dbus_connection_signal_unsubscribe(bus_, shortcuts);
        g_dbus_connection_signal_unsubscribe(bus_, owner);
        // The session is closed after the subscriptions are dropped, on the same connection,
        // before its reference is released.
        closeSession();
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    // Sources still pending (a sync asked for during the stop) are dropped with the context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

// session_ is only touched on the worker thread and is cleared without the lock; bound_ is shared
// with other threads.
void GlobalShortcutsKeyEventSource::closeSession() {
    DesktopPortal::closeSession(bus_, portal_, session_);
    session_.clear();
    std::lock_guard lock(mutex_);
    bound_.clear();
}

// Rebuilds from scratch whenever the wanted set changed: the old session is closed, pressed keys
// forgotten so no key-up from it is delivered, KDE's modifier-only keys handed to the fallback,
// and the rest bound in a new session, or all given to the fallback without a bus.
void GlobalShortcutsKeyEventSource::sync() {
    if (stopping_) return;
    auto desired = changedCombinations();
    if (!desired) return;
    closeSession();
    pressed_.clear();
    fallBackUnbindable(*desired);
    bool bound = false;
    if (!desired->empty()) {
        if (bus_) bound = bindInNewSession(*desired);
        else fallBack(*desired, busFailure_);
    }
    // A stop during the blocking requests skips the KDE cleanup and the follow-up sync.
    if (stopping_) return;
    forgetEarlierShortcuts();
    // Grabs that changed while the desktop was asking.
    if (bound) scheduleSync();
}

std::optional<std::set<GlobalShortcutsKeyEventSource::Combination>> GlobalShortcutsKeyEventSource::changedCombinations()
    const {
    // Desired is every wanted, undeclined combination that has a trigger. With bound {A} in a
    // session, grabbing nothing new gives nullopt; ungrabbing A gives an empty set, so sync still
    // closes the session and binds nothing.
    std::set<Combination> desired;
    std::lock_guard lock(mutex_);
    for (const auto& combination : wanted_)
        if (!declined_.contains(combination) && trigger(combination.first, combination.second))
            desired.insert(combination);
    // A session binds its shortcuts once: other keys need a new session.
    if (desired == bound_ && (!session_.empty() || desired.empty())) return std::nullopt;
    return desired;
}

void GlobalShortcutsKeyEventSource::fallBackUnbindable(std::set<Combination>& desired) {
    // KDE takes a modifier key on its own for a key of another name, which never comes.
    if (desktop_ != DesktopSession::Family::kde) return;
    std::set<Combination> modifierAlone;
    for (const auto& combination : desired)
        if (combination.first == KeyMap::keyCodeFn) modifierAlone.insert(combination);
    for (const auto& combination : modifierAlone) desired.erase(combination);
    if (!modifierAlone.empty()) fallBack(modifierAlone, "KDE cannot bind a modifier key on its own as a shortcut");
}

namespace {

// The shortcuts as the portal takes them (a floating value).
GVariant* shortcutList(const std::set<std::pair<uint16_t, uint64_t>>& combinations) {
    // Each entry carries the shared description, the preferred trigger and the id; every
    // combination passed here has a trigger, as changedCombinations keeps only those.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [keyCode, modifiers] : combinations) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description",
                              g_variant_new_string(GlobalShortcutsKeyEventSource::description));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                              g_variant_new_string(GlobalShortcutsKeyEventSource::trigger(keyCode, modifiers)->c_str()));
        g_variant_builder_add(&list, "(s@a{sv})",
                              GlobalShortcutsKeyEventSource::shortcutId(keyCode, modifiers).c_str(),
                              g_variant_builder_end(&properties));
    }
    return g_variant_builder_end(&list);
}

// The ids of the shortcuts an answer lists.
std::set<std::string> listedIds(GVariant* results) {
    std::set<std::string> ids;
    // A missing shortcuts entry or one of another type gives an empty set.
    if (GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts);
        const gchar* id = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) ids.insert(id);
        g_variant_unref(shortcuts);
    }
    return ids;
}

// A method of KGlobalAccel; its reply (a new reference), or none.
GVariant* callKde(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                  const char* method, GVariant* parameters, const GVariantType* replyType, GCancellable* cancel) {
    // NO_AUTO_START leaves a KGlobalAccel that is not running unstarted; that call fails and, like
    // any error, yields null, which callers skip.
    return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters, replyType,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       static_cast<int>(std::chrono::milliseconds(kAnswerLimit).count()), cancel,
                                       nullptr);
}

}  // namespace

bool GlobalShortcutsKeyEventSource::bindInNewSession(const std::set<Combination>& desired) {
    auto created = createSession(desired);
    if (!created) return false;
    // The shortcuts, unless the session already lists every one: the desktop may ask the user,
    // who may choose other keys.
    const std::set<std::string> listed = listedIds(*created);
    // sync never passes an empty set, so all_of cannot be trivially true here.
    const bool boundAtCreation = std::ranges::all_of(
        desired, [&](const Combination& c) { return listed.contains(shortcutId(c.first, c.second)); });
    std::expected<GVariant*, std::string> bound = *created;
    if (!boundAtCreation) {
        g_variant_unref(*created);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        const std::string handle = DesktopPortal::token();
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
        // No parent window is given; bindLimit leaves time for the user to be asked.
        bound = DesktopPortal::request(
            bus_, portal_, interfaceName, "BindShortcuts",
            g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcutList(desired), "", &options), handle,
            bindLimit, cancel_);
    }
    if (!bound) {
        // Cancel means stop is under way: the session is left for run to close and nothing is
        // reported.
        if (bound.error() == DesktopPortal::cancelled) return false;
        // Other failures close the session and move the keys to the fallback, where they stay
        // declined.
        closeSession();
        fallBack(desired, readable(bound.error()));
        return false;
    }
    acceptBound(*bound, desired);
    g_variant_unref(*bound);
    return true;
}

std::optional<GVariant*> GlobalShortcutsKeyEventSource::createSession(const std::set<Combination>& desired) {
    // Its token is the same in every run: a desktop that keeps shortcuts under the session's name
    // when it knows no application id (KDE) finds the keys it bound before, where a new name would
    // find them taken by the old one and bind nothing. The shortcuts go along too: KDE binds them
    // there and lists them in the answer, while its BindShortcuts opens System Settings at every
    // call; other portals drop the option and bind them afterwards.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string handle = DesktopPortal::token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList(desired));
    auto created = DesktopPortal::request(bus_, portal_, interfaceName, "CreateSession",
                                          g_variant_new("(a{sv})", &options), handle, kAnswerLimit, cancel_);
    if (!created) {
        if (created.error() != DesktopPortal::cancelled)
            fallBack(desired, "the desktop portal could not start a shortcut session: " + readable(created.error()));
        return std::nullopt;
    }
    // Portals give session_handle as either a string or an object path; both are taken.
    if (GVariant* value = g_variant_lookup_value(*created, "session_handle", nullptr)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            session_ = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    // A missing key or a value of another type leaves session_ empty, which counts as failure.
    if (session_.empty()) {
        g_variant_unref(*created);
        fallBack(desired, "the desktop portal gave no shortcut session");
        return std::nullopt;
    }
    return *created;
}

void GlobalShortcutsKeyEventSource::acceptBound(GVariant* results, const std::set<Combination>& desired) {
    // What the desktop bound, and to which keys in its own words.
    std::map<std::string, std::string> triggers;
    bool listed = false;
    // listed tells whether the answer had a shortcuts list at all; without one every desired key
    // is accepted with no trigger text.
    if (GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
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
    std::set<Combination> missing;
    // KDE lists a shortcut whose keys another of its shortcuts holds (KRunner's Alt+Space) as bound
    // to them, but gives it no keys.
    const DesktopShortcuts desktopKeys = DesktopShortcuts::of(desktop_);
    for (const auto& combination : desired) {
        const auto found = triggers.find(shortcutId(combination.first, combination.second));
        if (listed && found == triggers.end()) {
            missing.insert(combination);
            continue;
        }
        const std::string keys = found != triggers.end() ? found->second : "";
        const auto given = DesktopShortcuts::kdeKeys(keys);
        const auto keysym = KeyMap::keysymForKeyCode(combination.first);
        // Only keys bound as asked, with no text or with text parsing to the same lower-case
        // keysym and modifiers, are checked against the desktop's own keys; keys the user changed
        // to others are kept.
        const bool asAsked = keys.empty() || (given && keysym && given->first == xkb_keysym_to_lower(*keysym) &&
                                              given->second == combination.second);
        if (const auto owner = desktopKeys.owner(combination.first, combination.second); owner && asAsked) {
            fallBack({combination}, "the desktop keeps it for " + *owner);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Marked bound before the report so a handler that asks again gets grabbed.
            bound_.insert(combination);
        }
        report(combination, Grab::grabbed, true,
               keys.empty() ? "the desktop binds it as a shortcut" : "the desktop binds it as a shortcut, to " + keys);
    }
    // Keys the answer's list omitted go to the fallback together, with one detail.
    if (!missing.empty()) fallBack(missing, "the desktop left it out of the shortcuts it bound");
}

// Unregisters from KGlobalAccel each entry in this program's id format that the current bind no
// longer uses, under either component name.
void GlobalShortcutsKeyEventSource::forgetEarlierShortcuts() {
    if (desktop_ != DesktopSession::Family::kde || !bus_) return;
    std::set<std::string> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [keyCode, modifiers] : bound_) live.insert(shortcutId(keyCode, modifiers));
    }
    // KDE keeps them under the application id when the portal knows it, else under the session's.
    for (const char* component : {DesktopPortal::applicationId, sessionToken}) {
        GVariant* path = callKde(bus_, kdeShortcuts_, "/kglobalaccel", "org.kde.KGlobalAccel", "getComponent",
                                 g_variant_new("(s)", component), G_VARIANT_TYPE("(o)"), cancel_);
        if (!path) continue;  // no such component, or no KGlobalAccel
        const gchar* object = nullptr;
        g_variant_get(path, "(&o)", &object);
        GVariant* names = callKde(bus_, kdeShortcuts_, object, "org.kde.kglobalaccel.Component", "shortcutNames",
                                  nullptr, G_VARIANT_TYPE("(as)"), cancel_);
        g_variant_unref(path);
        if (!names) continue;
        GVariantIter* iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            // Names that do not parse as shortcut ids belong to others and are left; live ids are
            // the ones bound now.
            if (!parseShortcutId(name) || live.contains(name)) continue;
            if (GVariant* done = callKde(bus_, kdeShortcuts_, "/kglobalaccel", "org.kde.KGlobalAccel", "unregister",
                                         g_variant_new("(ss)", component, name), G_VARIANT_TYPE("(b)"), cancel_))
                g_variant_unref(done);
        }
        // The iterator and reply are freed per component, inside the loop.
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
}

void GlobalShortcutsKeyEventSource::fallBack(const std::set<Combination>& combinations, const std::string& detail) {
    for (const auto& combination : combinations) {
        {
            std::lock_guard lock(mutex_);
            // Combinations ungrabbed meanwhile are skipped; declined_ keeps later syncs from
            // offering them to the portal until ungrabKey clears it.
            if (!wanted_.contains(combination)) continue;
            declined_.insert(combination);
        }
        // The fallback grab runs without the lock.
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
        // The handler is copied under the lock and called outside it, so it may call grabKey or
        // ungrabKey.
        std::lock_guard lock(mutex_);
        handler = onGrab_;
    }
    if (handler) handler(combination.first, combination.second, outcome, boundByDesktop, detail);
}

void GlobalShortcutsKeyEventSource::invalidate() {
    // exchange makes the handler fire once per start, whether the fallback or the owner watch
    // calls first; start resets the flag.
    if (invalidated_.exchange(true)) return;
    if (onInvalidated_) onInvalidated_();
}

void GlobalShortcutsKeyEventSource::shortcutSignal(GDBusConnection*, const char*, const char*, const char*,
                                                   const char* signal, GVariant* parameters, void* self) {
    // Static trampoline for GDBus; the interface's other signals are ignored.
    const std::string name = signal ? signal : "";
    if (name == "Activated" || name == "Deactivated")
        static_cast<GlobalShortcutsKeyEventSource*>(self)->onShortcut(name == "Activated", parameters);
}

void GlobalShortcutsKeyEventSource::onShortcut(bool activated, GVariant* parameters) {
    // Signals for other sessions and for ids not bound now are ignored.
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
        // pressed_ turns a repeated Activated into an autorepeat key-down and drops a Deactivated
        // with no Activated before it, such as one left from a session sync closed.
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
    // Only the portal's name losing its owner (an empty new owner) while a session exists matters;
    // a new owner appearing is ignored.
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
