#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/key_event_source.h"

namespace zd {

// Turns the core key events that the X server records into the stored vocabulary's key events.
// Pure: no display, no clock, no thread; one translator per observation, fed in server order.
//
// X has no modifier-change events and no autorepeat flag, so the translator keeps the key state:
// - a modifier's press or release becomes a flagsChanged event with the flags held afterwards;
// - the server repeats a held key with further presses, or with a release and a press of one
//   timestamp: a release is held back until the next event (or flush()) shows whether it was such
//   a pair, and a repeated press is an autorepeat keyDown;
// - the right Ctrl key pressed and released on its own (no other key or pointer button pressed
//   meanwhile) is also a tap of the fn key: key 63 pressed and released as flagsChanged events;
// - a modifier release the server never reported (the observation was restarted meanwhile) is
//   made up as soon as an event's state shows the modifier no longer held, so that it cannot stay
//   stuck in every later hotkey's flags.
class KeyTranslator {
public:
    enum class Input { keyPress, keyRelease, buttonPress };
    using Events = std::vector<KeyEvent>;

    // One recorded event. `heldModifiers`: the Shift, Control, Option and Command flags that the
    // server reports held just before the event (its state field); a flag whose modifier the
    // display cannot report is to be passed as held. `keysym` is ignored for a button.
    Events translate(Input input, uint32_t keysym, uint32_t time, uint64_t heldModifiers);
    // No further event is waiting: a held-back release is a real one.
    Events flush();

private:
    void releasePending(Events& out);
    void dropLostModifiers(uint64_t heldModifiers, Events& out);
    void press(uint32_t keysym, Events& out);
    void release(uint32_t keysym, Events& out);
    uint64_t currentFlags() const;

    std::set<uint32_t> down_;                   // key symbols held
    std::map<uint64_t, int> heldModifiers_;     // modifier flag -> keys holding it
    bool pending_ = false;                      // a release held back
    uint32_t pendingKeysym_ = 0;
    uint32_t pendingTime_ = 0;
    bool tapCandidate_ = false;                 // right Ctrl is down with nothing pressed since
};

}  // namespace zd
