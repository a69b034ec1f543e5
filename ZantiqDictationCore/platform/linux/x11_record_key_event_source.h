#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <thread>

#include "platform/key_event_source.h"

struct _XDisplay;

namespace zd {

// Observes the session's keys through the X RECORD extension: a control connection that owns the
// record context and a data connection whose replies a private thread reads with poll(). RECORD
// only copies events, so every key still reaches its window. X has no modifier-change events and
// no autorepeat flag: modifier presses and releases become flagsChanged events with the flags
// tracked here, and a press of a key that is already down is marked autorepeat (the server's
// release/press pairs of a held key with one timestamp count as one repeat).
class X11RecordKeyEventSource final : public KeyEventSource {
public:
    X11RecordKeyEventSource() = default;
    ~X11RecordKeyEventSource() override;

    bool start(EventHandler onEvent, InvalidationHandler onInvalidated) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }

    // One recorded core key event (KeyPress or KeyRelease), from the RECORD callback.
    void handleRaw(int type, uint8_t keycode, uint32_t time);

private:
    void run();
    void process(int type, uint8_t keycode, bool forcedRepeat);
    void flushPendingRelease();
    uint64_t currentFlags() const;
    void closeDisplays();

    _XDisplay* control_ = nullptr;
    _XDisplay* data_ = nullptr;
    unsigned long context_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> broken_{false};
    EventHandler onEvent_;
    InvalidationHandler onInvalidated_;

    uint32_t keysyms_[256] = {};
    std::bitset<256> down_;
    int heldModifiers_[5] = {};  // shift, control, option, command, fn
    bool pendingRelease_ = false;
    uint8_t pendingKeycode_ = 0;
    uint32_t pendingTime_ = 0;
};

}  // namespace zd
