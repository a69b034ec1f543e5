#pragma once

// A keyboard of a Wayland session test's own, with the layouts it is given.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace zd::test {

// A keyboard of the test's own, as the compositor sees a physical one: a virtual keyboard with
// the keymap of `layouts` and `variants` as a desktop's settings give them ("us,br", ",thinkpad"),
// whose layout in use is chosen as a layout switch chooses it (the keyboard's locked group). Sway
// looks a key up in the keymap and group of the keyboard that sent it, as it does for a real one.
class LayoutKeyboard {
public:
    LayoutKeyboard(const char* layouts, const char* variants) : display_(wl_display_connect(nullptr)) {
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        wl_display_roundtrip(display_);
        if (!seat_ || !manager_) return;
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const xkb_rule_names names = {"evdev", "pc105", layouts, variants, ""};
        xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        if (text) {
            const size_t size = std::strlen(text) + 1;
            const UniqueFd fd(memfd_create("layout-keyboard", MFD_CLOEXEC));
            if (fd && ::write(fd.get(), text, size) == static_cast<ssize_t>(size)) {
                keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
                zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                               static_cast<uint32_t>(size));
                ready_ = wl_display_roundtrip(display_) >= 0;
            }
            std::free(text);
        }
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
    ~LayoutKeyboard() {
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) {
            wl_display_roundtrip(display_);
            wl_display_disconnect(display_);
        }
    }
    LayoutKeyboard(const LayoutKeyboard&) = delete;
    LayoutKeyboard& operator=(const LayoutKeyboard&) = delete;

    bool ready() const { return ready_; }
    // Makes the layout at `index` (0 is the first) the one in use.
    bool useLayout(uint32_t index) {
        zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, index);
        return wl_display_roundtrip(display_) >= 0;
    }
    // Presses and releases the key of the evdev code, the compositor done with both on return.
    bool tap(uint32_t evdevKey) {
        zwp_virtual_keyboard_v1_key(keyboard_, ++time_, evdevKey, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard_, ++time_, evdevKey, WL_KEYBOARD_KEY_STATE_RELEASED);
        return wl_display_roundtrip(display_) >= 0;
    }

private:
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<LayoutKeyboard*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
            self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener kRegistryListener{global, globalRemove};

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    uint32_t time_ = 0;
    bool ready_ = false;
};

}  // namespace zd::test
