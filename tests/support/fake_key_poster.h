#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/key_poster.h"

namespace zd::test {

// Records every key stroke posted, and tells the test of each one as it is posted; the test says
// whether another window holds the keyboard, whether keys go out (posts), whether the desktop
// still has to grant them (ready) and what it answers when asked (permission), which modifiers the
// user holds down (and when they let go) and which keys the layout lacks.
class FakeKeyPoster final : public KeyPoster {
public:
    std::vector<std::pair<uint16_t, uint64_t>> strokes;
    std::function<void(uint16_t, uint64_t)> onStroke;
    bool heldElsewhere = false;  // another window holds the keyboard
    bool reaches = true;         // posted keys reach the focused window
    bool posts = true;           // postKeyStroke succeeds
    bool isReady = true;
    std::expected<void, std::string> permission;  // prepare()'s answer, which makes it ready
    int prepared = 0;                              // calls of prepare()
    std::function<void()> onPrepare;               // told of each, on prepare()'s thread
    uint64_t held = 0;                             // modifier flags held down
    std::function<void()> onHeldQuery;             // told of each look at them, before the answer
    std::vector<uint16_t> missingKeys;             // key codes the layout has no key for

    bool postKeyEvent(uint16_t, bool) override { return true; }
    bool postKeyStroke(uint16_t keyCode, uint64_t flags) override {
        if (!posts) return false;
        strokes.emplace_back(keyCode, flags);
        if (onStroke) onStroke(keyCode, flags);
        return true;
    }
    bool keyboardHeldElsewhere() override { return heldElsewhere; }
    bool reachesFocusedWindow() override { return reaches; }
    bool ready() override { return isReady; }
    uint64_t heldModifiers() override {
        if (onHeldQuery) onHeldQuery();
        return held;
    }
    bool canPost(uint16_t keyCode) override {
        return std::find(missingKeys.begin(), missingKeys.end(), keyCode) == missingKeys.end();
    }
    std::expected<void, std::string> prepare() override {
        ++prepared;
        if (onPrepare) onPrepare();
        if (permission) isReady = true;
        return permission;
    }
};

}  // namespace zd::test
