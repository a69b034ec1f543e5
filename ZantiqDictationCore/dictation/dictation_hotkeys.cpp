/*
 * Registers the dictation's recording hotkey and Escape with the hotkey registry, and re-registers
 * the recording hotkey whenever the bus announces a change of the stored preset. Each press
 * callback runs on the hotkey thread and only posts its action to the main loop. There the action
 * reaches the controller through a weak pointer. The handlers hold this object weakly, so it must
 * be owned by a shared_ptr before install() or claimEscapeDuringDictation() is called. registered_
 * records the recording key that is currently registered, so a change or a teardown can take it
 * away.
 */
#include "dictation/dictation_hotkeys.h"

#include "dictation/dictation_controller.h"
#include "engine/hotkey_service.h"
#include "platform/key_map.h"
#include "runtime/task_queue.h"

namespace zd {

DictationHotkeys::DictationHotkeys(HotkeyRegistry& registry, EventBus& bus, std::weak_ptr<DictationController> controller)
    : registry_(registry), bus_(bus), controller_(std::move(controller)) {}

DictationHotkeys::~DictationHotkeys() {
    // The observer only holds this object weakly, so removing it here stops the bus from calling a
    // handler that can no longer reach anything.
    if (changeObserver_) bus_.remove(changeObserver_);
}

void DictationHotkeys::dispatchHotkeyAction(std::function<void()> action) {
    TaskQueue::mainLoop()->post(std::move(action));
}

void DictationHotkeys::install() {
    registry_.startHotkeyMonitoring();
    // weak_from_this() is empty when no shared_ptr owns this object, and every handler below would
    // then do nothing.
    std::weak_ptr<DictationHotkeys> weak = weak_from_this();
    // A second install() would otherwise leave the earlier observer in place, and each change
    // would be handled twice.
    if (changeObserver_) bus_.remove(changeObserver_);
    changeObserver_ = bus_.observe(HotkeyService::recordingHotkeyDidChange, TaskQueue::mainLoop(),
                                   [weak](const HotkeyService::Change& change) {
                                       if (auto self = weak.lock()) self->handleRecordingHotkeyChange(change);
                                   });
    // With no stored preset, fn with no modifiers becomes the recording key.
    registerRecordingHotkey(registry_.recordingHotkeyPreset().value_or(HotkeyPreset(KeyMap::keyCodeFn, 0)));
    // Escape is added but not grabbed, so the focused application still receives it. Only
    // claimEscapeDuringDictation() grabs it.
    registry_.addHotKey(KeyMap::keyCodeEscape, 0, [weak] {
        dispatchHotkeyAction([weak] {
            if (auto self = weak.lock()) self->handleEscapeHotkey();
        });
    });
}

void DictationHotkeys::teardown() {
    registry_.teardownHotkeys();
    // Clearing registered_ stops a later change notification from removing a key that the teardown
    // already dropped.
    registered_.reset();
}

void DictationHotkeys::claimEscapeDuringDictation(ObservableValue<StatusState>& dictationState) {
    std::weak_ptr<DictationHotkeys> weak = weak_from_this();
    escapeClaim_ = dictationState.onChange([weak](const StatusState& state) {
        auto self = weak.lock();
        // Where the registry hears keys it has not grabbed, Escape already arrives without a grab.
        if (!self || !self->registry_.listensOnlyToGrabbedKeys()) return;
        if (state == StatusState::none) self->registry_.ungrabHotKey(KeyMap::keyCodeEscape, 0);
        else self->registry_.grabHotKey(KeyMap::keyCodeEscape, 0);
    });
}

void DictationHotkeys::registerRecordingHotkey(const HotkeyPreset& preset) {
    std::weak_ptr<DictationController> controller = controller_;
    // The controller is captured instead of this, so a press still toggles after this object is
    // gone.
    registry_.addHotKey(preset.keyCode(), preset.modifiers(), [controller] {
        dispatchHotkeyAction([controller] {
            if (auto c = controller.lock()) c->toggleRecording();
        });
    });
    // It toggles the recording and must not type into the document as well.
    registry_.grabHotKey(preset.keyCode(), preset.modifiers());
    registered_ = preset;
}

void DictationHotkeys::handleRecordingHotkeyChange(const HotkeyService::Change& change) {
    if (const auto& old = change.oldPreset) registry_.removeHotKey(old->keyCode(), old->modifiers());
    // What was registered here, the fn fallback included, goes too: a change notification made
    // before any preset was stored carries no old preset.
    if (registered_) registry_.removeHotKey(registered_->keyCode(), registered_->modifiers());
    registered_.reset();
    // A cleared preset leaves no recording key at all, not even the fn fallback.
    if (const auto preset = registry_.recordingHotkeyPreset()) registerRecordingHotkey(*preset);
}

void DictationHotkeys::handleEscapeHotkey() {
    if (auto c = controller_.lock()) c->cancelOperation();
}

}  // namespace zd
