#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zd {

// One keyboard event of the login session, already in the stored vocabulary (KeyMap): the
// virtual key code and the event-flag bits that presets are written in.
struct KeyEvent {
    enum Type : int { keyDown = 10, keyUp = 11, flagsChanged = 12 };

    int type = keyDown;
    uint16_t keyCode = 0;
    // Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000, fn 0x800000: the modifiers
    // held once the event has taken effect.
    uint64_t flags = 0;
    // A press of a key that was already down.
    bool autorepeat = false;
};

// A listen-only observer of every key event of the session: it never consumes or changes an event,
// so every key still reaches the focused application.
class KeyEventSource {
public:
    using EventHandler = std::function<void(const KeyEvent&)>;
    // The observation broke (the display connection went away). Called once, from the source's own
    // thread; the source must not be stopped or started from inside the handler.
    using InvalidationHandler = std::function<void()>;

    virtual ~KeyEventSource() = default;

    // Starts observing. Events arrive one at a time on the source's own thread, and the source
    // waits for the handler to return. False when the display refuses (no display, no RECORD).
    virtual bool start(EventHandler onEvent, InvalidationHandler onInvalidated) = 0;
    // Stops observing and joins the source's thread. Harmless when not running.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // A new source on the session's display (X11 RECORD on Linux).
    static std::unique_ptr<KeyEventSource> makeDefault();
};

}  // namespace zd
