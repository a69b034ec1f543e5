/*
 * Sends synthetic keys to whichever window has the keyboard. When the X11 poster says it reaches
 * the focused window, each call goes to it. Otherwise the keys go to a RemoteDesktop portal
 * session as keysyms. The session's object path and the bus connection are shared state guarded by
 * `mutex_`. `startSession` creates a session, selects a keyboard and starts it, in that order, and
 * keeps the restore token it gets back in the settings. `sessionRuns` probes the session before
 * use, and `send` retries once with a new session when the old one is gone.
 */
#include "platform/linux/portal/remote_desktop_key_poster.h"

#include <gio/gio.h>

#include <vector>

#include "platform/key_map.h"
#include "platform/linux/portal/desktop_portal.h"
#include "platform/settings.h"

namespace zd {
namespace {

constexpr const char* kPortal = DesktopPortal::busName;
constexpr const char* kPortalPath = DesktopPortal::objectPath;
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr uint32_t kKeyboard = 1;         // SelectDevices' device type
constexpr uint32_t kPersistUntilRevoked = 2;
// CreateSession and SelectDevices get this short limit because they show no dialog; Start gets
// `startLimit`, since there the user may be asked. `kPosterCallLimitMs` bounds each plain
// synchronous call instead.
constexpr auto kPosterAnswerLimit = std::chrono::seconds(10);  // requests that ask nobody
constexpr int kPosterCallLimitMs = 5000;

// The keysyms of the modifier flags, pressed in this order and released in reverse.
constexpr std::pair<uint64_t, uint32_t> kModifierKeysyms[] = {{KeyMap::controlFlag, 0xffe3 /* Control_L */},
                                                              {KeyMap::shiftFlag, 0xffe1 /* Shift_L */},
                                                              {KeyMap::optionFlag, 0xffe9 /* Alt_L */},
                                                              {KeyMap::commandFlag, 0xffeb /* Super_L */}};

}  // namespace

RemoteDesktopKeyPoster::RemoteDesktopKeyPoster(std::shared_ptr<Settings> defaults, std::shared_ptr<KeyPoster> x11Keys)
    : defaults_(std::move(defaults)), x11Keys_(std::move(x11Keys)) {}

// Takes the lock so that the session is not closed while another thread is sending. `closeSession`
// runs before the unref because it still needs `bus_`.
RemoteDesktopKeyPoster::~RemoteDesktopKeyPoster() {
    std::lock_guard lock(mutex_);
    closeSession();
    if (bus_) g_object_unref(bus_);
}

// With no X11 poster this is always false, so every key takes the portal path.
bool RemoteDesktopKeyPoster::x11WindowFocused() { return x11Keys_ && x11Keys_->reachesFocusedWindow(); }

// Reads the Session object's `version` property just to see whether the object still exists; a
// reply means it does. Any error clears `session_`, so the next caller starts a new session
// instead of probing a dead path again.
bool RemoteDesktopKeyPoster::sessionRuns() {
    if (session_.empty() || !bus_) return false;
    // A session the desktop ended is no longer on the bus.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, session_.c_str(), "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", "org.freedesktop.portal.Session", "version"),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kPosterCallLimitMs, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return true;
    }
    g_clear_error(&error);
    session_.clear();
    return false;
}

bool RemoteDesktopKeyPoster::ready() {
    if (x11WindowFocused()) return true;
    // Never waits: while a session is being started (the desktop's question may stay open for a
    // while) the keys are not ready.
    std::unique_lock lock(mutex_, std::try_to_lock);
    // When another thread holds the lock (for example `startSession` waiting for the user's
    // answer, up to `startLimit`), this returns false at once instead of blocking.
    return lock.owns_lock() && sessionRuns();
}

std::expected<void, std::string> RemoteDesktopKeyPoster::prepare() {
    std::lock_guard lock(mutex_);
    if (sessionRuns()) return {};
    // Unlike `ready`, this blocks on the lock and then through the whole start, including the
    // desktop's question.
    return startSession();
}

std::expected<GVariant*, std::string> RemoteDesktopKeyPoster::request(const char* method, GVariant* parameters,
                                                                      const std::string& token,
                                                                      std::chrono::milliseconds limit) {
    // `token` is the same value passed as the `handle_token` option, so the helper can tell which
    // Request's Response answers this call.
    return DesktopPortal::request(bus_, kPortal, kRemoteDesktop, method, parameters, token, limit);
}

std::expected<void, std::string> RemoteDesktopKeyPoster::startSession() {
    // The bus is opened on first need and kept for the object's life; the destructor releases it.
    if (!bus_) {
        auto bus = DesktopPortal::sessionBus();
        if (!bus)
            return std::unexpected("The session bus cannot be reached (" + bus.error() + "), so the paste keys cannot be sent.");
        bus_ = *bus;
    }
    // Request and session paths are per bus connection, which every portal user of the process shares.
    const auto token = [] { return DesktopPortal::token(); };
    // Closes any half-made session so the next attempt starts clean. A refusal or a timeout
    // becomes its own user-facing message; any other failure names the step and the portal's
    // reason.
    const auto failed = [this](const std::string& step, const std::string& why) -> std::unexpected<std::string> {
        closeSession();
        if (why == DesktopPortal::refused)
            return std::unexpected(std::string("Remote control of the keyboard was not allowed, so the paste keys cannot be sent."));
        if (why == DesktopPortal::timeout)
            return std::unexpected(std::string("The question whether to allow remote control of the keyboard was not answered."));
        return std::unexpected("The desktop portal could not start remote control of the keyboard (" + step + ": " + why +
                               ").");
    };

    // 1. A session.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    std::string handle = token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    // The session token is a fresh one, separate from the request's handle token.
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token().c_str()));
    auto created = request("CreateSession", g_variant_new("(a{sv})", &options), handle, kPosterAnswerLimit);
    if (!created) return failed("CreateSession", created.error());
    // The handle is accepted as either a string or an object path; any other type, or none at all,
    // leaves `session_` empty and fails below.
    GVariant* sessionHandle = g_variant_lookup_value(*created, "session_handle", nullptr);
    if (sessionHandle && (g_variant_is_of_type(sessionHandle, G_VARIANT_TYPE_STRING) ||
                          g_variant_is_of_type(sessionHandle, G_VARIANT_TYPE_OBJECT_PATH)))
        session_ = g_variant_get_string(sessionHandle, nullptr);
    if (sessionHandle) g_variant_unref(sessionHandle);
    g_variant_unref(*created);
    if (session_.empty()) return failed("CreateSession", "no session handle");

    // 2. A keyboard, kept until the user revokes it; the stored token lets the desktop skip its question.
    const std::string stored = defaults_ ? defaults_->string(restoreTokenKey).value_or("") : "";
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    handle = token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (!stored.empty()) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(stored.c_str()));
    auto selected = request("SelectDevices", g_variant_new("(oa{sv})", session_.c_str(), &options), handle, kPosterAnswerLimit);
    if (!selected) return failed("SelectDevices", selected.error());
    g_variant_unref(*selected);

    // 3. Start: the desktop asks the user unless the token answers for them.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    handle = token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    // The empty string is the portal's parent-window argument. This step waits up to `startLimit`
    // because the desktop may show its dialog here.
    auto started = request("Start", g_variant_new("(osa{sv})", session_.c_str(), "", &options), handle, startLimit);
    if (!started) return failed("Start", started.error());
    guint32 devices = 0;
    // `devices` stays 0 when the answer lacks it, which fails the keyboard check below.
    g_variant_lookup(*started, "devices", "u", &devices);
    const gchar* restoreToken = nullptr;
    // Each start hands out a new token and spends the old one.
    if (g_variant_lookup(*started, "restore_token", "&s", &restoreToken) && restoreToken && defaults_)
        defaults_->set(restoreTokenKey, std::string(restoreToken));
    g_variant_unref(*started);
    // The granted device types form a bit mask: a grant of 2 gives 2 & 1 = 0, so the start counts
    // as failed and the session is closed.
    if (!(devices & kKeyboard)) return failed("Start", "no keyboard was granted");
    return {};
}

// Must be called with `mutex_` held. The Close reply and any error are ignored; `session_` is
// cleared in every case.
void RemoteDesktopKeyPoster::closeSession() {
    if (session_.empty() || !bus_) {
        session_.clear();
        return;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kPosterCallLimitMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    session_.clear();
}

bool RemoteDesktopKeyPoster::sendKeysym(uint32_t keysym, bool down) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    // Sends one keysym press or release with empty options on the portal object. The error detail
    // is dropped; only success or failure is returned.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(keysym), down ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kPosterCallLimitMs, nullptr, &error);
    g_clear_error(&error);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// The key list is built before taking the lock. A key code with no keysym returns false without
// touching the portal. Example: V with the control flag as a stroke gives Control_L down, v down,
// v up, Control_L up.
bool RemoteDesktopKeyPoster::send(uint16_t keyCode, uint64_t flags, bool strokeOnly, bool keyDown) {
    const auto keysym = KeyMap::keysymForKeyCode(keyCode);
    if (!keysym) return false;
    std::vector<std::pair<uint32_t, bool>> keys;
    if (strokeOnly) {
        for (const auto& [flag, modifier] : kModifierKeysyms)
            if (flags & flag) keys.emplace_back(modifier, true);
        keys.emplace_back(*keysym, true);
        keys.emplace_back(*keysym, false);
        for (auto it = std::rbegin(kModifierKeysyms); it != std::rend(kModifierKeysyms); ++it)
            if (flags & it->first) keys.emplace_back(it->second, false);
    } else {
        keys.emplace_back(*keysym, keyDown);
    }
    std::lock_guard lock(mutex_);
    // Two attempts at most. When the very first key fails, the session is taken as ended and
    // cleared, and the second attempt starts a new one. A failure partway through returns false
    // instead, since sending the list again would repeat the keys already delivered.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The reason `startSession` gives for a failure is dropped here; the caller sees only
        // false.
        if (!sessionRuns() && !startSession()) return false;
        size_t sent = 0;
        while (sent < keys.size() && sendKeysym(keys[sent].first, keys[sent].second)) ++sent;
        if (sent == keys.size()) return true;
        // The first key failing means the session ended under us: another one, and the keys again.
        if (sent > 0) return false;
        session_.clear();
    }
    return false;
}

bool RemoteDesktopKeyPoster::postKeyEvent(uint16_t keyCode, bool keyDown) {
    // Focus is checked on each call, so consecutive keys may take different routes.
    if (x11WindowFocused()) return x11Keys_->postKeyEvent(keyCode, keyDown);
    return send(keyCode, 0, false, keyDown);
}

bool RemoteDesktopKeyPoster::postKeyStroke(uint16_t keyCode, uint64_t flags) {
    if (x11WindowFocused()) return x11Keys_->postKeyStroke(keyCode, flags);
    return send(keyCode, flags, true, false);
}

// Portal keys report no held modifiers, because the portal does not say which are down.
uint64_t RemoteDesktopKeyPoster::heldModifiers() { return x11WindowFocused() ? x11Keys_->heldModifiers() : 0; }

bool RemoteDesktopKeyPoster::canPost(uint16_t keyCode) {
    return !x11WindowFocused() || x11Keys_->canPost(keyCode);
}

bool RemoteDesktopKeyPoster::keyboardHeldElsewhere() {
    return x11WindowFocused() && x11Keys_->keyboardHeldElsewhere();
}

}  // namespace zd
