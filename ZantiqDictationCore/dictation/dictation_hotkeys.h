#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "dictation/hotkey_registry.h"
#include "engine/hotkey_service.h"
#include "foundation/hotkey_preset.h"
#include "runtime/cancellable.h"
#include "runtime/event_bus.h"
#include "runtime/observable_value.h"
#include "viewmodels/status_state.h"

namespace zd {

class DictationController;

// The recording hotkey and Escape of a dictation controller: the stored recording preset, or the
// fn key when none is stored, toggles a dictation and is taken from the focused application;
// Escape cancels one and is only listened to. A change of the stored preset replaces the
// registered key (the fn fallback included); clearing it registers nothing in its place. The
// presses reach the controller on the main queue; nothing happens once it is gone. The changes
// are those announced on the bus it is handed. Made with std::make_shared; main thread.
class DictationHotkeys : public std::enable_shared_from_this<DictationHotkeys> {
public:
    DictationHotkeys(HotkeyRegistry& registry, EventBus& bus, std::weak_ptr<DictationController> controller);
    ~DictationHotkeys();
    DictationHotkeys(const DictationHotkeys&) = delete;
    DictationHotkeys& operator=(const DictationHotkeys&) = delete;

    // Starts the monitoring, observes changes of the stored preset and registers both keys. A
    // second install after a teardown replaces the observer instead of adding one.
    void install();
    // Every hotkey stops working until the next install.
    void teardown();
    const std::optional<HotkeyPreset>& registeredRecordingHotkey() const { return registered_; }
    // Where the desktop shows the program only the keys it grabbed, Escape is taken while
    // `dictationState` is other than none, and other programs have it back the moment it is none
    // again. A later call follows its state instead.
    void claimEscapeDuringDictation(ObservableValue<StatusState>& dictationState);

    // Submits a press's action to the main queue and returns: presses arrive on the hotkey thread.
    static void dispatchHotkeyAction(std::function<void()> action);

private:
    void registerRecordingHotkey(const HotkeyPreset& preset);
    void handleRecordingHotkeyChange(const HotkeyService::Change& change);
    void handleEscapeHotkey();

    HotkeyRegistry& registry_;
    EventBus& bus_;
    std::weak_ptr<DictationController> controller_;
    EventBus::Token changeObserver_;
    std::optional<HotkeyPreset> registered_;
    Cancellable escapeClaim_;
};

}  // namespace zd
