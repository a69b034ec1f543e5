#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_event_source.h"
#include "platform/linux/x11/key_translator.h"
#include "platform/linux/x11/keyboard_layout.h"
#include "platform/unique_fd.h"

struct _XDisplay;

namespace zd {

// Observes the session's keys through the X RECORD extension: a control connection that owns the
// record context and a data connection whose replies a private thread reads with poll(). RECORD
// only copies events, so every key still reaches its window. What the recorded events mean
// (modifiers, repeats, the right Ctrl tap) is the KeyTranslator's business; this class is the
// plumbing. Grabs are passive key grabs on the root window, taken on the control connection,
// whose events the same thread reads and drops.
//
// Keys are known by their place (KeyboardLayout): the space bar is Space under every layout. When
// the layout changes (setxkbmap, a desktop's layout switch, another group chosen among several)
// the source reads it afresh, moves its grabs to the keys the new layout gives them, and tells the
// layout handler.
class X11RecordKeyEventSource final : public KeyEventSource {
public:
    X11RecordKeyEventSource() = default;
    ~X11RecordKeyEventSource() override;

    std::expected<void, Failure> start(EventHandler onEvent, InvalidationHandler onInvalidated) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }
    Grab grabKey(uint16_t keyCode, uint64_t modifiers) override;
    void ungrabKey(uint16_t keyCode, uint64_t modifiers) override;
    std::optional<std::string> layoutProblem(uint16_t keyCode, uint64_t modifiers) override;
    void setLayoutHandler(LayoutHandler onLayoutChanged) override { onLayoutChanged_ = std::move(onLayoutChanged); }

    // One recorded core event (KeyPress, KeyRelease or ButtonPress) with the server's modifier
    // state before it, from the RECORD callback on the source's thread.
    void handleRecorded(int type, uint8_t keycode, uint32_t time, unsigned state);
    // A recorded FocusIn or FocusOut with its mode (NotifyNormal, NotifyGrab, ...).
    void handleFocus(int type, int mode);

    // Whether, as the running observation last saw it, a client holds an active keyboard grab
    // (the focus left for a grab and has not come back): a desktop menu, or a pressed hotkey of
    // ours. False while nothing observes. Any thread.
    static bool keyboardHeldElsewhere();

private:
    void run();
    void deliver(const KeyTranslator::Events& events);
    bool drainGrabEvents();
    // With controlMutex_ held (or before the thread runs).
    void readKeyboardMap();
    // Every X modifier mask that holds a stored modifier flag set (Caps Lock and Num Lock left
    // out): one per combination of the X modifiers the flags' keys set (Alt and AltGr).
    std::vector<unsigned> xModifiers(uint64_t flags) const;
    // The X grabs (key code, modifier mask) taken for each stored combination.
    using XGrabs = std::map<std::pair<uint16_t, uint64_t>, std::vector<std::pair<unsigned, unsigned>>>;
    // With controlMutex_ held: gives back those of `before` that xGrabs_ no longer holds.
    void releaseGrabsNoLongerHeld(const XGrabs& before);
    // With controlMutex_ held: grabKey's work.
    Grab takeGrab(uint16_t keyCode, uint64_t modifiers);
    void closeDisplays();

    _XDisplay* control_ = nullptr;
    _XDisplay* data_ = nullptr;
    unsigned long context_ = 0;
    std::optional<PipeEnds> wake_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> broken_{false};
    EventHandler onEvent_;
    InvalidationHandler onInvalidated_;
    LayoutHandler onLayoutChanged_;
    int xkbEventBase_ = -1;  // the keyboard extension's events, -1 without it
    // The control connection is shared by grabKey/ungrabKey and the thread that drains its events.
    std::mutex controlMutex_;

    // Read at start and whenever the layout changes, with controlMutex_ held, on the source's
    // thread once it runs (which reads keysyms_ and the masks without the lock).
    KeyboardLayout layout_;
    uint32_t keysyms_[256] = {};
    // With controlMutex_.
    XGrabs xGrabs_;
    unsigned shiftMask_ = 0, controlMask_ = 0, optionMask_ = 0, commandMask_ = 0, numLockMask_ = 0;
    // On the source's thread only.
    KeyTranslator translator_;
};

}  // namespace zd
