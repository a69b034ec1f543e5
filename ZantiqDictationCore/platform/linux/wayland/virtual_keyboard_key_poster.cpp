/*
 * Sends synthetic keys through one zwp_virtual_keyboard_v1 made by make(), whose start() compiles
 * the US keymap, writes it into a memfd and hands it to the compositor. Each post maps the stored
 * key code to an evdev code through UsKeyboard, sends the requests under the connection's mutex,
 * then waits for a sync so that false reports a broken or silent compositor. heldModifiers_ tracks
 * modifiers pressed through postKeyEvent, so postKeyStroke adds its flags on top and restores them
 * afterwards. mutex_ keeps posts from interleaving.
 */
#include "platform/linux/wayland/virtual_keyboard_key_poster.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/key_map.h"
#include "platform/linux/wayland/us_keyboard.h"
#include "platform/unique_fd.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace zd {
namespace {

constexpr uint32_t kFormatXkbV1 = 1;  // wl_keyboard's keymap format
constexpr uint32_t kReleased = 0, kPressed = 1;

uint32_t now() {
    using namespace std::chrono;
    // Steady-clock milliseconds cut to 32 bits, wrapping about every 49.7 days; used only as key
    // timestamps.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::shared_ptr<VirtualKeyboardKeyPoster> VirtualKeyboardKeyPoster::make(std::shared_ptr<WaylandConnection> connection) {
    if (!connection || !connection->virtualKeyboardManager()) return nullptr;
    std::shared_ptr<VirtualKeyboardKeyPoster> poster(new VirtualKeyboardKeyPoster(std::move(connection)));
    // None as well when start fails, such as when the compositor refuses the keyboard.
    if (!poster->start()) return nullptr;
    return poster;
}

VirtualKeyboardKeyPoster::VirtualKeyboardKeyPoster(std::shared_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {}

VirtualKeyboardKeyPoster::~VirtualKeyboardKeyPoster() {
    if (keyboard_) {
        // Destroyed under the connection's mutex and flushed, so the request reaches the
        // compositor before the connection may go.
        std::lock_guard lock(connection_->mutex());
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        connection_->flush();
    }
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

bool VirtualKeyboardKeyPoster::start() {
    context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context_) return false;
    // The same rule names as UsKeyboard's keymap, so the codes it finds are the keys this keymap
    // types.
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) return false;
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return false;
    // The size counts the terminating NUL, which is copied with the text.
    const size_t size = std::strlen(text) + 1;
    // The memfd stays open until start returns, after the sync below has flushed the keymap
    // request that carries it.
    const UniqueFd fd(memfd_create("zantiqdictation-keymap", MFD_CLOEXEC));
    // Any failure on the way returns false after the keymap text is freed; the shared mapping
    // leaves the bytes in the memfd after munmap.
    bool written = fd && ftruncate(fd.get(), static_cast<off_t>(size)) == 0;
    if (written) {
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        written = map != MAP_FAILED;
        if (written) {
            std::memcpy(map, text, size);
            munmap(map, size);
        }
    }
    std::free(text);
    if (!written) return false;
    {
        std::lock_guard lock(connection_->mutex());
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection_->virtualKeyboardManager(),
                                                                            connection_->seat());
        zwp_virtual_keyboard_v1_keymap(keyboard_, kFormatXkbV1, fd.get(), static_cast<uint32_t>(size));
    }
    // A refusal (an unauthorized client) breaks the connection.
    return connection_->sync() && !connection_->broken();
}

int VirtualKeyboardKeyPoster::evdevKeyFor(uint16_t keyCode) const {
    // The keyboard's keymap is the US layout, the same one the places are taken from.
    const auto code = UsKeyboard::xkbKeycode(keyCode);
    // US "v" is XKB code 55, so evdev 47.
    return code ? static_cast<int>(*code) - 8 : -1;  // xkb codes are evdev codes + 8
}

uint32_t VirtualKeyboardKeyPoster::modifierMask(uint64_t flags) const {
    // Each flag adds the bit of its named modifier's index in this keymap; a name the keymap lacks
    // adds nothing. With Shift at index 0 and Control at 2, Shift plus Control gives 5.
    uint32_t mask = 0;
    const std::pair<uint64_t, const char*> names[] = {{KeyMap::shiftFlag, XKB_MOD_NAME_SHIFT},
                                                      {KeyMap::controlFlag, XKB_MOD_NAME_CTRL},
                                                      {KeyMap::optionFlag, XKB_MOD_NAME_ALT},
                                                      {KeyMap::commandFlag, XKB_MOD_NAME_LOGO}};
    for (const auto& [flag, name] : names) {
        if (!(flags & flag)) continue;
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
        if (index != XKB_MOD_INVALID) mask |= 1u << index;
    }
    return mask;
}

void VirtualKeyboardKeyPoster::key(int evdevKey, bool down) {
    // Key states 1 and 0 are the protocol's pressed and released.
    zwp_virtual_keyboard_v1_key(keyboard_, now(), static_cast<uint32_t>(evdevKey), down ? kPressed : kReleased);
}

bool VirtualKeyboardKeyPoster::postKeyEvent(uint16_t keyCode, bool keyDown) {
    std::lock_guard lock(mutex_);
    const int evdevKey = evdevKeyFor(keyCode);
    if (evdevKey < 0) return false;
    {
        std::lock_guard wayland(connection_->mutex());
        // A modifier key changes the modifiers the compositor hands on with the next keys.
        const uint32_t mask = modifierMask(KeyMap::modifierFlagForKeyCode(keyCode));
        key(evdevKey, keyDown);
        if (mask) {
            heldModifiers_ = keyDown ? (heldModifiers_ | mask) : (heldModifiers_ & ~mask);
            zwp_virtual_keyboard_v1_modifiers(keyboard_, heldModifiers_, 0, 0, 0);
        }
    }
    // Waits outside the connection's mutex, since the reading thread needs that mutex to deliver
    // the answer.
    return connection_->sync();
}

bool VirtualKeyboardKeyPoster::postKeyStroke(uint16_t keyCode, uint64_t flags) {
    std::lock_guard lock(mutex_);
    const int evdevKey = evdevKeyFor(keyCode);
    if (evdevKey < 0) return false;
    {
        std::lock_guard wayland(connection_->mutex());
        const uint32_t mask = modifierMask(flags);
        // For one stroke the modifiers are the held ones plus the flags, and the held ones are
        // restored after the release: Ctrl+V sends Control, V down, V up, then the held mask
        // again.
        if (mask) zwp_virtual_keyboard_v1_modifiers(keyboard_, heldModifiers_ | mask, 0, 0, 0);
        key(evdevKey, true);
        key(evdevKey, false);
        if (mask) zwp_virtual_keyboard_v1_modifiers(keyboard_, heldModifiers_, 0, 0, 0);
    }
    return connection_->sync();
}

}  // namespace zd
