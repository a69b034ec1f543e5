#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/hotkey_preset.h"
#include "foundation/model_preset.h"

namespace zd {

// One entry of the menu-bar item's menu, independent of the toolkit: the status-bar controller
// turns it into a QMenu, tests read it directly.
struct MenuEntry {
    enum class Kind { item, separator, submenu };
    Kind kind = Kind::item;
    std::string title;
    std::string action;  // the handler's name ("handleToggleDictation"); empty: no action
    bool checked = false;
    bool enabled = true;
    std::string keyEquivalent;      // "" or one character
    std::uint64_t keyModifiers = 0;  // modifier mask of the key equivalent
    std::optional<std::string> representedObject;
    std::vector<MenuEntry> children;  // of a submenu

    bool operator==(const MenuEntry&) const = default;
};

class MenuModel {
public:
    static std::vector<MenuEntry> build(bool isRecording, const std::optional<HotkeyPreset>& hotkey,
                                        const std::vector<ModelPreset>& sortedPresets,
                                        const std::optional<std::string>& selectedPresetId);
    static MenuEntry languagesItem(const std::vector<ModelPreset>& sortedPresets,
                                   const std::optional<std::string>& selectedPresetId);
    // Key equivalent and modifiers of the dictation item for the stored recording hotkey.
    static std::pair<std::string, std::uint64_t> keyEquivalent(const std::optional<HotkeyPreset>& hotkey);
};

}  // namespace zd
