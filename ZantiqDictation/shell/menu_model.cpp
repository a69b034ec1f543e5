/*
 * Builds the tray menu as toolkit-free MenuEntry values. build lays out the top-level entries in a
 * fixed order, takes its Languages submenu from languagesItem and its shortcut from keyEquivalent.
 * Every function is static and depends only on its arguments.
 */
#include "shell/menu_model.h"

#include <cctype>

#include "platform/key_map.h"

namespace zd {

namespace {

MenuEntry item(std::string title, std::string action) {
    MenuEntry e;
    e.title = std::move(title);
    e.action = std::move(action);
    return e;
}

MenuEntry separator() { return MenuEntry{.kind = MenuEntry::Kind::separator}; }

}  // namespace

std::pair<std::string, std::uint64_t> MenuModel::keyEquivalent(const std::optional<HotkeyPreset>& hotkey) {
    // With no hotkey, or with the Fn key, the dictation item gets no key equivalent (an empty
    // string and no modifiers).
    if (!hotkey) return {"", 0};
    const auto code = hotkey->keyCode();
    const auto mods = hotkey->modifiers();
    if (code == KeyMap::keyCodeFn) return {"", 0};
    // A bare Space cannot stand alone as an equivalent, so Space counts only when it has
    // modifiers.
    if (code == KeyMap::keyCodeSpace) return mods != 0 ? std::pair<std::string, std::uint64_t>{" ", mods} : std::pair<std::string, std::uint64_t>{"", 0};
    // Other keys: the character of code + 97, as the hotkey's display text forms it; only a
    // printable ASCII character can serve as a key equivalent.
    const int c = code + 97;
    // Only printable characters pass: key code 2 gives 99, a "c", while key code 30 gives 127,
    // which is rejected.
    if (c > 0x7e) return {"", 0};
    return {std::string(1, static_cast<char>(std::tolower(c))), mods};
}

MenuEntry MenuModel::languagesItem(const std::vector<ModelPreset>& presets,
                                   const std::optional<std::string>& selectedId) {
    MenuEntry languages{.kind = MenuEntry::Kind::submenu, .title = "Languages"};
    languages.children.push_back(item("Manage Languages", "handleOpenModelPreferences"));
    languages.children.push_back(item("Add Language", "handleOpenAddModelPreferences"));
    languages.children.push_back(separator());
    // With no presets, a disabled row with an empty action stands in the list, so the submenu is
    // never just its fixed items.
    if (presets.empty()) {
        MenuEntry none = item("No Languages configured yet", "");
        none.enabled = false;
        languages.children.push_back(none);
    }
    for (const auto& preset : presets) {
        MenuEntry e = item(preset.language().name(), "handleLanguageSelected");
        e.representedObject = preset.id();
        // A preset is checked only when selectedId is set and equals its id, so a missing
        // selection leaves every row unchecked.
        e.checked = selectedId && *selectedId == preset.id();
        languages.children.push_back(e);
    }
    return languages;
}

std::vector<MenuEntry> MenuModel::build(bool isRecording, const std::optional<HotkeyPreset>& hotkey,
                                        const std::vector<ModelPreset>& presets,
                                        const std::optional<std::string>& selectedId) {
    std::vector<MenuEntry> menu;
    MenuEntry dictate = item(isRecording ? "Stop Dictating" : "Dictate", "handleToggleDictation");
    dictate.checked = isRecording;
    // The dictation item's title, check mark and shortcut all follow the recording state and the
    // stored hotkey.
    std::tie(dictate.keyEquivalent, dictate.keyModifiers) = keyEquivalent(hotkey);
    menu.push_back(dictate);
    menu.push_back(separator());
    menu.push_back(separator());
    menu.push_back(languagesItem(presets, selectedId));
    menu.push_back(item("Setup", "handleOpenSetup"));
    menu.push_back(item("Settings", "handleOpenPreferences"));
    menu.push_back(separator());
    menu.push_back(item("Help", "handleOpenHelp"));
    menu.push_back(item("Give Feedback", "handleShowFeedback"));
    menu.push_back(separator());
    menu.push_back(item("Check for Updates...", "handleCheckForUpdates"));
    menu.push_back(item("Quit", "handleQuit"));
    return menu;
}

}  // namespace zd
