#include "platform/linux/x11/key_translator.h"

#include <optional>

#include "platform/key_map.h"

namespace zd {
namespace {

// The modifiers whose state the server reports with every event (fn has no X modifier).
constexpr uint64_t kReportedModifiers[] = {KeyMap::shiftFlag, KeyMap::controlFlag, KeyMap::optionFlag,
                                           KeyMap::commandFlag};

std::optional<uint16_t> codeOf(uint32_t keysym) { return KeyMap::keyCodeForKeysym(keysym); }

uint64_t modifierFlagOf(uint32_t keysym) {
    const auto code = codeOf(keysym);
    return code ? KeyMap::modifierFlagForKeyCode(*code) : 0;
}

}  // namespace

KeyTranslator::Events KeyTranslator::translate(Input input, uint32_t keysym, uint32_t time, uint64_t heldModifiers) {
    Events out;
    if (pending_) {
        if (input == Input::keyPress && keysym == pendingKeysym_ && time == pendingTime_) {
            // The server's repeat of a held key: its release and press share one timestamp.
            pending_ = false;
            if (tapCandidate_ && codeOf(keysym) != KeyMap::keyCodeControlRight) tapCandidate_ = false;
            if (!modifierFlagOf(keysym)) {
                if (auto code = codeOf(keysym)) out.push_back({KeyEvent::keyDown, *code, currentFlags(), true});
            }
            return out;
        }
        releasePending(out);
    }
    dropLostModifiers(heldModifiers, out);
    switch (input) {
        case Input::buttonPress:
            tapCandidate_ = false;  // Ctrl with a click is a chord
            break;
        case Input::keyPress:
            press(keysym, out);
            break;
        case Input::keyRelease:
            if (down_.contains(keysym)) {
                pending_ = true;
                pendingKeysym_ = keysym;
                pendingTime_ = time;
            } else {
                release(keysym, out);  // a release whose press was never seen
            }
            break;
    }
    return out;
}

KeyTranslator::Events KeyTranslator::flush() {
    Events out;
    releasePending(out);
    return out;
}

void KeyTranslator::releasePending(Events& out) {
    if (!pending_) return;
    pending_ = false;
    release(pendingKeysym_, out);
}

void KeyTranslator::dropLostModifiers(uint64_t heldModifiers, Events& out) {
    for (const uint64_t flag : kReportedModifiers) {
        if (heldModifiers & flag) continue;
        auto held = heldModifiers_.find(flag);
        if (held == heldModifiers_.end() || held->second == 0) continue;
        // The server says no key holds this modifier any more: its releases were lost.
        std::optional<uint16_t> lastCode;
        for (auto it = down_.begin(); it != down_.end();) {
            if (modifierFlagOf(*it) == flag) {
                lastCode = codeOf(*it);
                if (*lastCode == KeyMap::keyCodeControlRight) tapCandidate_ = false;
                it = down_.erase(it);
            } else {
                ++it;
            }
        }
        held->second = 0;
        if (lastCode) out.push_back({KeyEvent::flagsChanged, *lastCode, currentFlags(), false});
    }
}

void KeyTranslator::press(uint32_t keysym, Events& out) {
    const auto code = codeOf(keysym);
    const bool wasDown = !down_.insert(keysym).second;
    // Any other key pressed while the right Ctrl key is down makes a chord of it.
    if (code == KeyMap::keyCodeControlRight) {
        if (!wasDown) tapCandidate_ = true;
    } else {
        tapCandidate_ = false;
    }
    if (!code) return;  // a key without a stored code matches no hotkey
    if (const uint64_t flag = KeyMap::modifierFlagForKeyCode(*code)) {
        if (wasDown) return;  // a modifier that is already held changes nothing
        ++heldModifiers_[flag];
        out.push_back({KeyEvent::flagsChanged, *code, currentFlags(), false});
    } else {
        // The server also repeats a held key with presses alone.
        out.push_back({KeyEvent::keyDown, *code, currentFlags(), wasDown});
    }
}

void KeyTranslator::release(uint32_t keysym, Events& out) {
    const bool wasDown = down_.erase(keysym) > 0;
    const auto code = codeOf(keysym);
    if (!code) return;
    const uint64_t flag = KeyMap::modifierFlagForKeyCode(*code);
    if (!flag) {
        out.push_back({KeyEvent::keyUp, *code, currentFlags(), false});
        return;
    }
    if (!wasDown) return;  // a modifier released that was held before the observation began
    if (heldModifiers_[flag] > 0) --heldModifiers_[flag];
    out.push_back({KeyEvent::flagsChanged, *code, currentFlags(), false});
    if (*code == KeyMap::keyCodeControlRight && tapCandidate_) {
        tapCandidate_ = false;
        // The right Ctrl key tapped on its own is the fn key pressed and released.
        out.push_back({KeyEvent::flagsChanged, KeyMap::keyCodeFn, currentFlags() | KeyMap::fnFlag, false});
        out.push_back({KeyEvent::flagsChanged, KeyMap::keyCodeFn, currentFlags(), false});
    }
}

uint64_t KeyTranslator::currentFlags() const {
    uint64_t flags = 0;
    for (const auto& [flag, count] : heldModifiers_)
        if (count > 0) flags |= flag;
    return flags;
}

}  // namespace zd
