#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/key_poster.h"
#include "platform/linux/wayland/wayland_connection.h"

struct xkb_context;
struct xkb_keymap;
struct zwp_virtual_keyboard_v1;

namespace zd {

// Synthetic keys on wlroots compositors through one virtual keyboard that is created on first
// use and kept for the whole session: a keyboard that appears just before its keys loses the
// first of them (the compositor is still switching the seat to its keymap), so one made per
// paste would drop the paste chord. Its keymap is the standard US layout; the keys it sends are
// the ones the stored vocabulary names (V, C, Insert, Escape and the modifiers), which that
// layout has on every keyboard. Any thread.
class VirtualKeyboardKeyPoster final : public KeyPoster {
public:
    // None when the compositor offers no virtual keyboard.
    static std::shared_ptr<VirtualKeyboardKeyPoster> make(std::shared_ptr<WaylandConnection> connection);
    ~VirtualKeyboardKeyPoster() override;

    bool postKeyEvent(uint16_t keyCode, bool keyDown) override;
    bool postKeyStroke(uint16_t keyCode, uint64_t flags) override;

private:
    explicit VirtualKeyboardKeyPoster(std::shared_ptr<WaylandConnection> connection);
    bool start();
    // The keyboard's key (an evdev code) that types the stored key code, or -1.
    int evdevKeyFor(uint16_t keyCode) const;
    uint32_t modifierMask(uint64_t flags) const;
    void key(int evdevKey, bool down);

    std::shared_ptr<WaylandConnection> connection_;
    std::mutex mutex_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    uint32_t heldModifiers_ = 0;
};

}  // namespace zd
