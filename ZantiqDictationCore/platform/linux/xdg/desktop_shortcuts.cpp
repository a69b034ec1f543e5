#include "platform/desktop_shortcuts.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/app_resources.h"
#include "platform/desktop_session.h"
#include "platform/key_map.h"
#include "platform/user_folders.h"

namespace zd {
namespace {

std::string lower(std::string_view text) {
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

// The component names the program's own shortcuts are kept under.
bool ours(const std::string& component) {
    const std::string name = lower(component);
    return name.starts_with("zantiqdictation") || name == lower(AppResources::kApplicationId);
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
        const std::string name = lower(accelerator.substr(1, close - 1));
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
    uint64_t modifiers = 0;
    // "Meta++" is Meta with the plus key: the last part is the key, whatever it is.
    while (true) {
        const size_t plus = keys.find('+');
        if (plus == std::string_view::npos || plus + 1 == keys.size()) break;
        const std::string name = lower(keys.substr(0, plus));
        if (name == "ctrl") modifiers |= KeyMap::controlFlag;
        else if (name == "alt") modifiers |= KeyMap::optionFlag;
        else if (name == "shift") modifiers |= KeyMap::shiftFlag;
        else if (name == "meta") modifiers |= KeyMap::commandFlag;
        else return std::nullopt;
        keys.remove_prefix(plus + 1);
    }
    if (keys.empty() || lower(keys) == "none") return std::nullopt;
    // The toolkit's short names where they differ from the key symbols'.
    std::string name(keys);
    const std::pair<const char*, const char*> aliases[] = {
        {"esc", "Escape"}, {"del", "Delete"}, {"ins", "Insert"}, {"pgup", "Prior"}, {"pgdown", "Next"}};
    for (const auto& [alias, symbol] : aliases)
        if (lower(name) == alias) name = symbol;
    const auto keysym = keysymNamed(name);
    if (!keysym) return std::nullopt;
    return std::make_pair(*keysym, modifiers);
}

DesktopShortcuts DesktopShortcuts::kde(std::string_view text) {
    DesktopShortcuts out;
    std::istringstream in{std::string(text)};
    std::string component;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('[')) {
            component = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || component.empty() || ours(component) || line.starts_with("_k_")) continue;
        // action=active keys,default keys,friendly name; the keys of one field are parted by tabs,
        // written as "\t".
        const std::string value = line.substr(equals + 1);
        const size_t comma = value.find(',');
        const size_t last = value.rfind(',');
        std::string active = value.substr(0, comma);
        const std::string friendly = last == std::string::npos ? "" : value.substr(last + 1);
        for (size_t tab; (tab = active.find("\\t")) != std::string::npos;) active.replace(tab, 2, "\t");
        std::istringstream keys(active);
        for (std::string sequence; std::getline(keys, sequence, '\t');) {
            if (auto combination = kdeKeys(sequence)) {
                out.bindings.push_back({friendly.empty() ? line.substr(0, equals) : friendly,
                                        combination->first, combination->second});
            }
        }
    }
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

DesktopShortcuts DesktopShortcuts::of(const DesktopSession& session) {
    if (session.family == DesktopSession::Family::gnome) return gnome();
    if (session.family != DesktopSession::Family::kde) return {};
    std::ifstream in(UserFolders::configHome() / "kglobalshortcutsrc");
    return kde(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace zd
