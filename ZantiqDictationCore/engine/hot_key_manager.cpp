/*
 * Registers hotkeys by their combined key code and modifiers, watches a key event source for them,
 * and asks the desktop to grab the ones that are grabbed. Two locks split the state: keysMutex_
 * guards the callbacks, the press state and the grabbed set used while a key event is handled, and
 * grabMutex_ guards the source and the grab records. The source's layout, grab and invalidation
 * messages reach the main loop with a weak pointer and the raw source address, so a message from a
 * replaced source, or one arriving after the manager is gone, is dropped. A failed start retries
 * every two seconds, and a watch on the accessibility trust tears everything down when the trust
 * is lost.
 */
#include "engine/hot_key_manager.h"

#include "engine/hotkey_service.h"
#include "engine/permission_service.h"
#include "foundation/logger.h"
#include "platform/app_resources.h"
#include "platform/key_map.h"
#include "runtime/event_bus.h"
#include "runtime/timer.h"

namespace zd {

using namespace std::chrono_literals;

HotKeyManager::HotKeyManager(std::shared_ptr<PermissionService> permissions, SourceFactory makeSource,
                             std::shared_ptr<EventBus> bus, std::shared_ptr<LoggerProtocol> logger)
    : permissions_(std::move(permissions)),
      makeSource_(std::move(makeSource)),
      bus_(std::move(bus)),
      logger_(std::move(logger)) {}

// Cancels both timers before stopping the source so no scheduled retry or check starts a new
// observation.
HotKeyManager::~HotKeyManager() {
    accessibilityCheckTimer_.cancel();
    retryTimer_.cancel();
    if (eventTap_) eventTap_->stop();
}

namespace {
// A grab the observation holds, or is still asking the desktop for: to be given back.
bool holdsGrab(const std::optional<KeyEventSource::Grab>& outcome) {
    // An absent outcome, a combination taken by the desktop or one bound by the user holds nothing
    // to give back.
    return outcome == KeyEventSource::Grab::grabbed || outcome == KeyEventSource::Grab::askingDesktop;
}
}  // namespace

// The key code fills the low 16 bits and the masked modifiers sit above it. Example: key code 0x31
// with masked modifiers 0x3 gives 0x30031. Flags outside hotkeyModifierMask do not tell hotkeys
// apart.
uint64_t HotKeyManager::combinedKey(uint16_t keyCode, uint64_t modifiers) {
    return static_cast<uint64_t>(keyCode) | ((modifiers & KeyMap::hotkeyModifierMask) << 16);
}

void HotKeyManager::log(const std::string& message, LogLevel level) {
    if (logger_) logger_->log(message, level);
}

// The trust watch starts whether or not the tap could be created.
void HotKeyManager::startHotkeyMonitoring() {
    if (permissions_->hasAccessibilityPermissions()) {
        createEventTap();
    } else {
        log("Accessibility permissions not granted. Cannot monitor hotkeys.", LogLevel::error);
    }
    startAccessibilityWatch();
}

void HotKeyManager::addHotKey(uint16_t keyCode, uint64_t modifiers, Callback onPress) {
    addHotKey(keyCode, modifiers, std::move(onPress), nullptr);
}

// Registering the same combination again replaces its callbacks and clears its pressed state; its
// grab is left as it is.
void HotKeyManager::addHotKey(uint16_t keyCode, uint64_t modifiers, Callback onPress, Callback onRelease) {
    const uint64_t key = combinedKey(keyCode, modifiers);
    std::scoped_lock lock(keysMutex_);
    hotKeyCallbacks_[key] = HotKeyCallbacks{std::move(onPress), std::move(onRelease)};
    hotKeyIsPressed_[key] = false;
}

// The two locks are taken one after the other, never nested, so this cannot deadlock with code
// that takes them in the other order.
void HotKeyManager::removeHotKey(uint16_t keyCode, uint64_t modifiers) {
    const uint64_t key = combinedKey(keyCode, modifiers);
    {
        std::scoped_lock keys(keysMutex_);
        hotKeyCallbacks_.erase(key);
        hotKeyIsPressed_.erase(key);
        grabbedKeys_.erase(key);
    }
    std::lock_guard lock(grabMutex_);
    auto grab = grabs_.find(key);
    if (grab == grabs_.end()) return;
    // Gives the grab back only when the source holds it or is still asking the desktop for it.
    if (eventTap_ && holdsGrab(grab->second.outcome)) eventTap_->ungrabKey(grab->second.keyCode, grab->second.modifiers);
    grabs_.erase(grab);
}

void HotKeyManager::grabHotKey(uint16_t keyCode, uint64_t modifiers) {
    const uint64_t key = combinedKey(keyCode, modifiers);
    {
        std::scoped_lock keys(keysMutex_);
        grabbedKeys_.insert(key);
    }
    std::lock_guard lock(grabMutex_);
    // A second grab of a combination that already has an outcome does nothing. A record without
    // one, because no source ran yet or the source was removed, is tried again.
    auto [grab, added] = grabs_.try_emplace(key, HotKeyGrab{keyCode, modifiers, std::nullopt});
    if (!added && grab->second.outcome) return;
    applyGrab(key);
}

void HotKeyManager::ungrabHotKey(uint16_t keyCode, uint64_t modifiers) {
    const uint64_t key = combinedKey(keyCode, modifiers);
    {
        std::scoped_lock keys(keysMutex_);
        grabbedKeys_.erase(key);
    }
    std::lock_guard lock(grabMutex_);
    auto grab = grabs_.find(key);
    if (grab == grabs_.end()) return;
    if (eventTap_ && holdsGrab(grab->second.outcome)) eventTap_->ungrabKey(grab->second.keyCode, grab->second.modifiers);
    grabs_.erase(grab);
}

bool HotKeyManager::listensOnlyToGrabbedKeys() {
    std::lock_guard lock(grabMutex_);
    return eventTap_ && eventTap_->observesOnlyGrabbedKeys();
}

// The caller holds grabMutex_ and the record must exist, since at() throws otherwise. Without a
// source the outcome stays absent until createEventTap applies it.
void HotKeyManager::applyGrab(uint64_t key) {
    HotKeyGrab& grab = grabs_.at(key);
    if (!eventTap_) return;
    const auto outcome = eventTap_->grabKey(grab.keyCode, grab.modifiers);
    // Only a changed outcome is announced, so repeated grabs of an unchanged combination log
    // nothing.
    const bool changed = grab.outcome != outcome;
    grab.outcome = outcome;
    if (changed) announceGrab(grab, outcome);
}

void HotKeyManager::announceGrab(const HotKeyGrab& grab, KeyEventSource::Grab outcome, const std::string& notBound) {
    const bool taken = outcome == KeyEventSource::Grab::takenByDesktop;
    const std::string name = HotkeyService::getHotkeyRepresentation(HotkeyPreset(grab.keyCode, grab.modifiers));
    // Empty when there is no source or it sees no problem with the current layout.
    const std::string layoutProblem = eventTap_ ? eventTap_->layoutProblem(grab.keyCode, grab.modifiers).value_or("") : "";
    if (!layoutProblem.empty())
        log("The hotkey " + name + " does not work with the keyboard layout in use: " + layoutProblem + ".",
            LogLevel::warning);
    if (taken) log("The desktop uses " + name + " itself; the hotkey is only listened to.", LogLevel::warning);
    if (outcome == KeyEventSource::Grab::askingDesktop)
        log("The desktop is asked to bind " + name + " as the shortcut that starts and stops a dictation.", LogLevel::info);
    if (outcome == KeyEventSource::Grab::boundByUser) {
        log("The desktop's configuration binds " + name + " to a command of its own, which is left as it is: " +
                (grab.keyCode == KeyMap::keyCodeEscape
                     ? std::string("Escape does not cancel a dictation while that binding is there.")
                     : "pressing " + name + " runs that command, not a dictation. Choose another hotkey, or bind " +
                                        name + " there to this command: " + AppResources::programCommand("--toggle")),
            LogLevel::warning);
    }
    const uint16_t keyCode = grab.keyCode;
    const uint64_t modifiers = grab.modifiers;
    const bool boundByUser = outcome == KeyEventSource::Grab::boundByUser;
    GrabChange change{keyCode, modifiers, taken, boundByUser, notBound, layoutProblem};
    // The bus pointer is copied into the task, so the post reaches the bus on the main loop even
    // when the manager is gone by then.
    TaskQueue::mainLoop()->post([bus = bus_, change] { bus->post(hotKeyGrabDidChange, change); });
}

// Runs on the main loop, posted by the source's grab handler. The outcome is stored and announced
// every time, without the change check applyGrab makes.
void HotKeyManager::handleGrabAnswer(const KeyEventSource* source, uint16_t keyCode, uint64_t modifiers,
                                     KeyEventSource::Grab outcome, bool boundByDesktop, const std::string& detail) {
    std::lock_guard lock(grabMutex_);
    // Only the live observation's answer, for a hotkey still grabbed.
    if (!eventTap_ || eventTap_.get() != source) return;
    auto grab = grabs_.find(combinedKey(keyCode, modifiers));
    if (grab == grabs_.end()) return;
    grab->second.outcome = outcome;
    const std::string name = HotkeyService::getHotkeyRepresentation(HotkeyPreset(keyCode, modifiers));
    if (boundByDesktop) {
        log("Hotkey " + name + ": " + detail + ".", LogLevel::info);
        announceGrab(grab->second, outcome);
        return;
    }
    const std::string why = "The desktop did not bind " + name + " as a shortcut (" + detail + "), so it starts and "
                            "stops a dictation only while the window of an X11 program has the keyboard. Choosing another "
                            "hotkey asks the desktop again; or bind a key to this command in the desktop's keyboard "
                            "shortcut settings:\n" + AppResources::programCommand("--toggle");
    log(why, LogLevel::warning);
    announceGrab(grab->second, outcome, why);
}

std::optional<std::string> HotKeyManager::layoutProblem(uint16_t keyCode, uint64_t modifiers) {
    std::lock_guard lock(grabMutex_);
    return eventTap_ ? eventTap_->layoutProblem(keyCode, modifiers) : std::nullopt;
}

// A recorded outcome is used as it is. An absent one is probed, unless the desktop would ask the
// user about it. Any outcome except takenByDesktop counts as available, boundByUser included, and
// nothing without a source is unknown.
HotKeyManager::Availability HotKeyManager::availability(uint16_t keyCode, uint64_t modifiers) {
    const uint64_t key = combinedKey(keyCode, modifiers);
    std::lock_guard lock(grabMutex_);
    std::optional<KeyEventSource::Grab> outcome;
    if (auto grab = grabs_.find(key); grab != grabs_.end()) outcome = grab->second.outcome;
    // A desktop that may ask the user about a grab is not asked only to learn the answer: it
    // settles a conflict in its own dialog.
    if (!outcome && eventTap_ && eventTap_->grabAsksDesktop()) return Availability::available;
    if (!outcome && eventTap_) {
        // Asked by trying: a grab that works is given back at once.
        outcome = eventTap_->grabKey(keyCode, modifiers);
        if (outcome == KeyEventSource::Grab::grabbed) eventTap_->ungrabKey(keyCode, modifiers);
    }
    if (!outcome) return Availability::unknown;
    return outcome == KeyEventSource::Grab::takenByDesktop ? Availability::takenByDesktop : Availability::available;
}

void HotKeyManager::teardown() {
    accessibilityCheckTimer_.cancel();
    // A retry scheduled before the teardown must not bring the hotkeys back (after a logout).
    retryTimer_.cancel();
    removeEventTap();
}

// Does nothing while a source is live. A missing factory or a null source is treated as a failed
// start with noDisplay, which schedules the retry as well.
void HotKeyManager::createEventTap() {
    if (eventTap_) return;
    auto source = makeSource_ ? makeSource_() : nullptr;
    std::weak_ptr<HotKeyManager> weak = weak_from_this();
    // The raw address identifies this source in later messages, which are then compared with
    // eventTap_ to ignore those of a source that has since been replaced.
    const KeyEventSource* raw = source.get();
    std::expected<void, KeyEventSource::Failure> started = std::unexpected(KeyEventSource::Failure::noDisplay);
    if (source) {
        source->setLayoutHandler([weak, raw] {
            TaskQueue::mainLoop()->post([weak, raw] {
                if (auto self = weak.lock()) self->handleLayoutChange(raw);
            });
        });
        source->setGrabHandler([weak, raw](uint16_t keyCode, uint64_t modifiers, KeyEventSource::Grab outcome,
                                           bool boundByDesktop, const std::string& detail) {
            TaskQueue::mainLoop()->post([=] {
                if (auto self = weak.lock()) self->handleGrabAnswer(raw, keyCode, modifiers, outcome, boundByDesktop, detail);
            });
        });
        // The key event callback calls handleKeyEvent directly rather than posting it, so the key
        // locks are taken on the source's thread.
        started = source->start(
                      [weak](const KeyEvent& event) {
                          auto self = weak.lock();
                          if (!self) return;
                          const uint64_t key = combinedKey(event.keyCode, event.flags);
                          self->handleKeyEvent(key, event);
                      },
                      [weak, raw] {
                          // Called on the observer's own thread, which the handling joins.
                          TaskQueue::mainLoop()->post([weak, raw] {
                              if (auto self = weak.lock()) self->handleTapInvalidation(raw);
                          });
                      });
    }
    if (started) {
        std::lock_guard lock(grabMutex_);
        eventTap_ = std::move(source);
        retryTimer_.cancel();
        // The grabs of the registered hotkeys live with the observation.
        for (auto& [key, grab] : grabs_) applyGrab(key);
        return;
    }
    log(std::string("Key observation unavailable: ") + KeyEventSource::describe(started.error()), LogLevel::debug);
    log("Failed to create event tap. Ensure the app has Accessibility permissions. Retrying in 2 seconds...",
        LogLevel::error);
    // Replaces any earlier retry timer. The weak capture lets the retry lapse once the manager is
    // destroyed.
    retryTimer_ = Timer::scheduledOnce(TaskQueue::mainLoop(), 2s, [weak] {
        if (auto self = weak.lock()) self->createEventTap();
    });
}

void HotKeyManager::removeEventTap() {
    std::unique_ptr<KeyEventSource> source;
    {
        std::lock_guard lock(grabMutex_);
        source = std::move(eventTap_);
        // Stopping the observation gives its grabs back; the next one takes them again.
        for (auto& [key, grab] : grabs_) grab.outcome.reset();
    }
    // Stopped after the lock is released; the source is no longer reachable through eventTap_ by
    // then.
    if (source) source->stop();
}

void HotKeyManager::handleTapInvalidation(const KeyEventSource* source) {
    // Only the observation that broke: a newer one is healthy.
    if (!eventTap_ || eventTap_.get() != source) return;
    log("Event tap was invalidated by the system.", LogLevel::info);
    // Stopping joins the observation's thread, and with it a key event still being handled.
    removeEventTap();
    // A new source is created only while the trust is still granted; otherwise the hotkeys stay
    // off.
    if (permissions_->hasAccessibilityPermissions()) {
        createEventTap();
    } else {
        log("Accessibility permissions missing after invalidation. Cannot re-register yet.", LogLevel::error);
    }
}

void HotKeyManager::handleLayoutChange(const KeyEventSource* source) {
    std::lock_guard lock(grabMutex_);
    if (!eventTap_ || eventTap_.get() != source) return;
    log("The keyboard layout changed; the hotkeys are taken again.", LogLevel::info);
    // The source moved what it held to the new layout's keys; a grab it could not move (or never
    // held) is tried again, and each is announced with what the new layout makes of it.
    for (auto& [key, grab] : grabs_) {
        // Resetting makes applyGrab see a change for each combination, so each one is announced
        // with the new layout's result.
        grab.outcome.reset();
        applyGrab(key);
    }
}

void HotKeyManager::handleKeyEvent(uint64_t key, const KeyEvent& event) {
    // Runs on the source's thread and decides under keysMutex_ which callback fires.
    Callback callback;
    {
        std::scoped_lock lock(keysMutex_);
        callback = matchKeyEvent(key, event);
    }
    // Outside the lock: a callback may add or remove hotkeys.
    if (callback) callback();
}

// The caller holds keysMutex_. An event for an unregistered combination, or of any other type,
// yields no callback.
HotKeyManager::Callback HotKeyManager::matchKeyEvent(uint64_t key, const KeyEvent& event) {
    auto it = hotKeyCallbacks_.find(key);
    if (it == hotKeyCallbacks_.end()) return nullptr;
    const HotKeyCallbacks& callbacks = it->second;
    bool press;
    switch (event.type) {
        case KeyEvent::flagsChanged: {
            const uint64_t old = previousFlags_;
            previousFlags_ = event.flags;
            // A modifier event is a press when it sets a bit the previous flags lacked. Example:
            // flags going from 0x0 to 0x8 is a press, and going back to 0x0 is a release.
            press = (event.flags & ~old) != 0;
            break;
        }
        case KeyEvent::keyDown: press = true; break;
        case KeyEvent::keyUp: press = false; break;
        default: return nullptr;
    }
    if (press) {
        // A listen-only hotkey pressed while another client holds the keyboard (Escape closing a
        // desktop menu) was that client's key. The grabbed recording hotkey counts even then: it
        // stops a recording while the desktop's own menu for that combination is open.
        if (event.keyboardHeldElsewhere && !grabbedKeys_.contains(key)) return nullptr;
        // Repeats give no callback and leave the pressed state as it was, so a held key fires
        // onPress once.
        if (event.autorepeat) return nullptr;
        // The pressed state is kept only for hotkeys with a release callback, to pair each release
        // with its press.
        if (callbacks.onRelease) hotKeyIsPressed_[key] = true;
        return callbacks.onPress;
    }
    if (!callbacks.onRelease) return nullptr;
    auto pressed = hotKeyIsPressed_.find(key);
    // A release with no recorded press, such as one after a repeat or after registration, fires
    // nothing.
    if (pressed == hotKeyIsPressed_.end() || !pressed->second) return nullptr;
    pressed->second = false;
    return callbacks.onRelease;
}

void HotKeyManager::startAccessibilityWatch() {
    // Only one watch at a time; a second start keeps the running one.
    if (accessibilityCheckTimer_.active()) return;
    previousAccessibilityState_ = permissions_->hasAccessibilityPermissions();
    std::weak_ptr<HotKeyManager> weak = weak_from_this();
    auto check = [weak] {
        auto self = weak.lock();
        // A check still queued after teardown cancelled the timer does nothing.
        if (!self || !self->accessibilityCheckTimer_.active()) return;
        const bool trusted = self->permissions_->hasAccessibilityPermissions();
        // Acts only when the trust is lost. Teardown cancels this watch too, and the user is asked
        // for the permission again.
        if (self->previousAccessibilityState_ && !trusted) {
            self->previousAccessibilityState_ = trusted;
            self->teardown();
            self->permissions_->requestAccessibilityPermissions();
            return;
        }
        self->previousAccessibilityState_ = trusted;
    };
    // Where the platform announces changes of the trust, the watch follows the announcements and
    // the idle program has no tick; elsewhere it looks once a second.
    accessibilityCheckTimer_ = permissions_->observeAccessibilityChanges([check] { TaskQueue::mainLoop()->post(check); });
    // An inactive timer from the observer means the platform announces nothing, so the check polls
    // once a second instead.
    if (!accessibilityCheckTimer_.active())
        accessibilityCheckTimer_ = Timer::scheduledRepeating(TaskQueue::mainLoop(), 1s, check);
}

}  // namespace zd
