/*
 * Decides whether the program may observe and synthesise keys and read other programs' text. That
 * requires the X display to offer both RECORD and XTEST, and the AT-SPI bus to report
 * org.a11y.Status.IsEnabled as true. The bus is asked through the D-Bus Properties interface with
 * a one-second timeout. When prompting is allowed, isTrusted switches IsEnabled on and reads it
 * again.
 */
#include "platform/linux/linux_accessibility_trust.h"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/linux/desktop_settings_launcher.h"
#include "platform/linux/x11_display.h"

namespace zd {
namespace {

// The session bus, without letting GIO start a bus of its own when the session has none.
GDBusConnection* sessionBus() {
    // With no bus address set, a bus socket must exist in XDG_RUNTIME_DIR before GIO is asked. The
    // error_code overload keeps a filesystem failure from throwing. Any g_bus_get_sync error is
    // discarded, and null is returned.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return nullptr;
    }
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// The limit, in milliseconds, for each call to the accessibility bus.
constexpr int kTimeoutMs = 1000;

}  // namespace

// One instance, shared for the life of the process.
std::shared_ptr<AccessibilityTrust> AccessibilityTrust::shared() {
    static auto instance = std::make_shared<LinuxAccessibilityTrust>();
    return instance;
}

// Opens and closes a display on every call. It returns false when no display opens or when either
// extension is missing.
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
    // NO_AUTO_START keeps a mere question from launching the accessibility bus. A missing reply,
    // or a value that is not a boolean, yields no answer.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> enabled;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

// Unlike the read, this call may auto-start the bus. Any reply counts as success.
bool LinuxAccessibilityTrust::enableAccessibility() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

bool LinuxAccessibilityTrust::isTrusted(bool prompt) {
    if (!displayHasKeyExtensions()) return false;
    auto enabled = accessibilityEnabled();
    // Tries to enable only when the answer was an explicit false and prompting is allowed, and
    // re-reads once the Set succeeds. No answer counts as untrusted: a false that Set turns on and
    // the re-read confirms as true becomes trusted.
    if (enabled == std::optional<bool>(false) && prompt && enableAccessibility()) enabled = accessibilityEnabled();
    return enabled.value_or(false);
}

bool LinuxAccessibilityTrust::openSettings() {
    return DesktopSettingsLauncher::open({{"gnome-control-center", "universal-access"}, {"systemsettings", "kcm_access"}});
}

}  // namespace zd
