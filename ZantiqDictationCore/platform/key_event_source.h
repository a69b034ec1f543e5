#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zd {

// One keyboard event of the login session, already in the stored vocabulary (KeyMap): the
// virtual key code and the event-flag bits that presets are written in.
struct KeyEvent {
    enum Type : int { keyDown = 10, keyUp = 11, flagsChanged = 12 };

    int type = keyDown;
    uint16_t keyCode = 0;
    // KeyMap's Shift, Control, Option, Command and fn flags: the modifiers held once the event
    // has taken effect.
    uint64_t flags = 0;
    // A press of a key that was already down.
    bool autorepeat = false;
    // Another client (a desktop menu) held the keyboard when the key was pressed: the key was
    // meant for that client, not for the focused application.
    bool keyboardHeldElsewhere = false;
};

// An observer of every key event of the session. It never changes an event and, apart from the
// key combinations it was asked to grab, never consumes one: every other key still reaches the
// focused application.
class KeyEventSource {
public:
    using EventHandler = std::function<void(const KeyEvent&)>;
    // The observation broke (the display connection went away). Called once, from the source's own
    // thread; the source must not be stopped or started from inside the handler.
    using InvalidationHandler = std::function<void()>;

    // Why an observation could not start.
    enum class Failure {
        noDisplay,  // the display cannot be opened
        noRecord,   // the display has no key recording extension
        noContext,  // the display refused the recording itself
    };
    static const char* describe(Failure failure);

    // What a grab of a key combination came to.
    enum class Grab {
        grabbed,         // the combination no longer reaches the focused application
        takenByDesktop,  // another client (the desktop) already grabs it: it is only observed
        notGrabbable,    // a modifier key alone, a key missing from the keyboard, or no observation
        // The desktop's own configuration binds it to another command of the user's, which is left
        // in place: the combination is neither taken nor observed.
        boundByUser,
        // The desktop is asked to bind it as a shortcut (it may show its own dialog): the outcome
        // follows through the grab handler.
        askingDesktop,
    };
    // The outcome of a grab that was `askingDesktop`, once the desktop answered: `boundByDesktop`
    // when the desktop took the combination as its shortcut, else the outcome of the grab made
    // without it; `detail` says what happened in words. Called on the source's own thread.
    using GrabHandler = std::function<void(uint16_t keyCode, uint64_t modifiers, Grab outcome, bool boundByDesktop,
                                           const std::string& detail)>;

    virtual ~KeyEventSource() = default;

    // Starts observing. Events arrive one at a time on the source's own thread, and the source
    // waits for the handler to return.
    virtual std::expected<void, Failure> start(EventHandler onEvent, InvalidationHandler onInvalidated) = 0;
    // Stops observing and joins the source's thread, releasing every grab. Harmless when not running.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Takes the combination (a stored key code and KeyMap modifier flags, whatever the state of
    // Caps Lock and Num Lock) away from the focused application while the observation runs; its
    // events are still observed. Any thread but the source's own.
    virtual Grab grabKey(uint16_t keyCode, uint64_t modifiers) = 0;
    // Gives a grabbed combination back; harmless for one that is not grabbed.
    virtual void ungrabKey(uint16_t keyCode, uint64_t modifiers) = 0;
    // True where the desktop shows the program only the combinations it grabbed (a Wayland
    // compositor's bindings): a key that is to be listened to must be grabbed for that time.
    virtual bool observesOnlyGrabbedKeys() const { return false; }
    // True where a grab asks the desktop, which may ask the user: a grab must not be tried only
    // to learn whether it would work.
    virtual bool grabAsksDesktop() const { return false; }
    // Where grabs can come out later (askingDesktop); set before start().
    virtual void setGrabHandler(GrabHandler) {}
    // The keyboard's layout changed: the grabs were taken again on the keys of the new layout,
    // where it has them, and what a hotkey comes to may differ. Called on the source's own thread;
    // set before start().
    using LayoutHandler = std::function<void()>;
    virtual void setLayoutHandler(LayoutHandler) {}
    // Why the combination cannot work with the keyboard's layout now, in words for the user ("the
    // keyboard layout in use has no Right Ctrl key"); none where it can or it cannot be told.
    virtual std::optional<std::string> layoutProblem(uint16_t keyCode, uint64_t modifiers) {
        (void)keyCode;
        (void)modifiers;
        return std::nullopt;
    }
};

}  // namespace zd
