#include "platform/desktop_shortcuts.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/app_resources.h"
#include "platform/desktop_session.h"
#include "platform/key_map.h"
#include "platform/linux/qt/kde_key_sequence.h"
#include "platform/user_folders.h"

namespace zd {
namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<uint32_t> keysymNamed(const std::string& name) {
    // A key named by the character it types ("=", "+").
    if (name.size() == 1 && !std::isalnum(static_cast<unsigned char>(name[0]))) {
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<unsigned char>(name[0]));
        if (keysym != XKB_KEY_NoSymbol) return keysym;
    }
    xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    return xkb_keysym_to_lower(keysym);
}

// GNOME's key-binding schemas: the window manager's, the shell's and the settings daemon's keys.
constexpr const char* kGnomeSchemas[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",      "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", "org.gnome.settings-daemon.plugins.media-keys"};

// The component names the program's own shortcuts are kept under. A group inside one of them
// ("com.zantiqdictation.ZantiqDictation/Context", KDE's shortcut contexts) is the program's too.
bool ours(const std::string& group) {
    const std::string component = asciiLower(group.substr(0, group.find('/')));
    return component.starts_with("zantiqdictation") || component == asciiLower(AppResources::kApplicationId);
}

// KConfig's list: its items parted by commas, with each item's "\\" and "," escaped by a backslash
// once more below the file's own escapes. GKeyFile's lists have one level of escapes only, so
// they would split "Meta+\\," (KDE's Meta+comma) at its comma: the second level is undone here.
std::vector<std::string> kconfigList(std::string_view value) {
    std::vector<std::string> items(1);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) items.back() += value[++i];
        else if (value[i] == ',') items.emplace_back();
        else items.back() += value[i];
    }
    return items;
}

// KConfig writes a group inside another as "[outer][inner]", a name GKeyFile refuses (and with it
// the whole file): such headers are read as "outer/inner".
std::string flatGroupNames(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') {
            std::string flat;
            for (size_t at = 0; at < line.size(); ++at) {
                const bool joint = line.compare(at, 2, "][") == 0;
                flat += joint ? '/' : line[at];
                if (joint) ++at;
            }
            line = std::move(flat);
        }
        out += line;
        out += '\n';
    }
    return out;
}

// The name the user knows an action without a friendly name of its own by: for one of KDE's
// services ("services/org.kde.krunner.desktop") the application's name, else the action's key.
std::string friendlyName(const std::string& component, const std::string& action) {
    constexpr std::string_view services = "services/";
    if (!component.starts_with(services)) return action;
    GDesktopAppInfo* app = g_desktop_app_info_new(component.substr(services.size()).c_str());
    if (!app) return action;
    std::string name = g_app_info_get_name(G_APP_INFO(app));
    g_object_unref(app);
    return name;
}

}  // namespace

std::optional<std::string> DesktopShortcuts::owner(uint16_t keyCode, uint64_t modifiers) const {
    // The right Ctrl key on its own is no combination a desktop binds.
    if (keyCode == KeyMap::keyCodeFn) return std::nullopt;
    const auto keysym = KeyMap::keysymForKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    const uint32_t wanted = xkb_keysym_to_lower(*keysym);
    modifiers &= KeyMap::hotkeyModifierMask;
    for (const auto& binding : bindings)
        if (binding.keysym == wanted && binding.modifiers == modifiers) return binding.action;
    return std::nullopt;
}

std::optional<std::pair<uint32_t, uint64_t>> DesktopShortcuts::gnomeAccelerator(std::string_view accelerator) {
    uint64_t modifiers = 0;
    while (accelerator.starts_with('<')) {
        const size_t close = accelerator.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string name = asciiLower(accelerator.substr(1, close - 1));
        if (name == "primary" || name == "control" || name == "ctrl" || name == "ctl") modifiers |= KeyMap::controlFlag;
        else if (name == "alt" || name == "mod1") modifiers |= KeyMap::optionFlag;
        else if (name == "shift") modifiers |= KeyMap::shiftFlag;
        else if (name == "super" || name == "meta" || name == "hyper" || name == "mod4") modifiers |= KeyMap::commandFlag;
        else return std::nullopt;
        accelerator.remove_prefix(close + 1);
    }
    if (accelerator.empty()) return std::nullopt;
    const auto keysym = keysymNamed(std::string(accelerator));
    if (!keysym) return std::nullopt;
    return std::make_pair(*keysym, modifiers);
}

std::optional<std::pair<uint32_t, uint64_t>> DesktopShortcuts::kdeKeys(std::string_view keys) {
    return KdeKeySequence::parse(keys);
}

DesktopShortcuts DesktopShortcuts::kde(std::string_view text) {
    DesktopShortcuts out;
    const std::string data = flatGroupNames(text);
    GKeyFile* file = g_key_file_new();
    if (!g_key_file_load_from_data(file, data.data(), data.size(), G_KEY_FILE_NONE, nullptr)) {
        g_key_file_free(file);
        return out;
    }
    gchar** groups = g_key_file_get_groups(file, nullptr);
    for (gchar** group = groups; group && *group; ++group) {
        const std::string component = *group;
        if (ours(component)) continue;
        gchar** keys = g_key_file_get_keys(file, *group, nullptr, nullptr);
        for (gchar** key = keys; key && *key; ++key) {
            const std::string action = *key;
            if (action.starts_with("_k_")) continue;
            // The file's own escapes (\\, \t, \s) undone; a value with an escape GKeyFile does not
            // know (KConfig's \xNN, only written for control characters) names no key anyway.
            gchar* value = g_key_file_get_string(file, *group, *key, nullptr);
            if (!value) continue;
            // active keys,default keys,friendly name; the keys of one field parted by tabs. A group
            // of KDE's own services ([services][org.kde.krunner.desktop]) holds the active keys alone.
            const std::vector<std::string> fields = kconfigList(value);
            g_free(value);
            if (fields.empty()) continue;
            const std::string name = fields.size() >= 3 && !fields[2].empty() ? fields[2] : friendlyName(component, action);
            std::string_view active = fields[0];
            while (!active.empty()) {
                const size_t tab = active.find('\t');
                if (auto combination = kdeKeys(active.substr(0, tab)))
                    out.bindings.push_back({name, combination->first, combination->second});
                active = tab == std::string_view::npos ? std::string_view() : active.substr(tab + 1);
            }
        }
        g_strfreev(keys);
    }
    g_strfreev(groups);
    g_key_file_free(file);
    return out;
}

DesktopShortcuts DesktopShortcuts::gnome() {
    DesktopShortcuts out;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return out;
    for (const char* id : kGnomeSchemas) {
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!schema) continue;
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar** keys = g_settings_schema_list_keys(schema);
        for (gchar** key = keys; key && *key; ++key) {
            GVariant* value = g_settings_get_value(settings, *key);
            std::vector<std::string> accelerators;
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
                const gchar** strings = g_variant_get_strv(value, nullptr);
                for (const gchar** s = strings; s && *s; ++s) accelerators.emplace_back(*s);
                g_free(strings);
            } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                accelerators.emplace_back(g_variant_get_string(value, nullptr));
            }
            g_variant_unref(value);
            for (const auto& accelerator : accelerators)
                if (auto combination = gnomeAccelerator(accelerator))
                    out.bindings.push_back({*key, combination->first, combination->second});
        }
        g_strfreev(keys);
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }
    return out;
}

DesktopShortcuts DesktopShortcuts::of(const DesktopSession& session) { return of(session.family); }

DesktopShortcuts DesktopShortcuts::of(DesktopSession::Family family) {
    if (family == DesktopSession::Family::gnome) return gnome();
    if (family != DesktopSession::Family::kde) return {};
    std::ifstream in(UserFolders::configHome() / "kglobalshortcutsrc");
    return kde(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace zd
