#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/hotkey_preset.h"

namespace zd {

// The global hotkeys: registered on the main thread, their callbacks run on the hotkey thread.
class HotkeyRegistry {
public:
    virtual ~HotkeyRegistry() = default;

    virtual void startHotkeyMonitoring() = 0;
    // `onPress` runs on the hotkey thread; it must only hand its work on.
    virtual void addHotKey(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress) = 0;
    virtual void removeHotKey(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
    // Takes a registered hotkey away from the focused application.
    virtual void grabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
    virtual void ungrabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
    // Whether the desktop shows the program only the keys it grabbed (Wayland): Escape is then
    // grabbed while a dictation runs and given back afterwards.
    virtual bool listensOnlyToGrabbedKeys() = 0;
    // Every hotkey stops working.
    virtual void teardownHotkeys() = 0;
    virtual std::optional<HotkeyPreset> recordingHotkeyPreset() = 0;
    // Why a registered hotkey cannot work with the keyboard's layout now, in words for the user;
    // none where it can or it cannot be told.
    virtual std::optional<std::string> layoutProblem(std::uint16_t keyCode, std::uint64_t modifiers) {
        (void)keyCode;
        (void)modifiers;
        return std::nullopt;
    }
};

}  // namespace zd
