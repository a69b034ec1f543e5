#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/key_poster.h"

namespace zd::test {

// Records every key stroke posted, and tells the test of each one as it is posted; the test says
// whether another window holds the keyboard.
class FakeKeyPoster final : public KeyPoster {
public:
    std::vector<std::pair<uint16_t, uint64_t>> strokes;
    std::function<void(uint16_t, uint64_t)> onStroke;
    bool heldElsewhere = false;  // another window holds the keyboard
    bool reaches = true;         // posted keys reach the focused window

    bool postKeyEvent(uint16_t, bool) override { return true; }
    bool postKeyStroke(uint16_t keyCode, uint64_t flags) override {
        strokes.emplace_back(keyCode, flags);
        if (onStroke) onStroke(keyCode, flags);
        return true;
    }
    bool keyboardHeldElsewhere() override { return heldElsewhere; }
    bool reachesFocusedWindow() override { return reaches; }
};

}  // namespace zd::test
