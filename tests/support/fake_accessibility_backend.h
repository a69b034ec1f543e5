#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "platform/accessible.h"

namespace zd::test {

// The desktop's focus as the test sets it: an element, none, or an AccessibleError code. Focus events come
// when the test fires them, and only while someone observes them (`token` alive).
class FakeAccessibilityBackend final : public AccessibilityBackend {
public:
    std::expected<AccessiblePtr, int> focused = AccessiblePtr{};
    std::function<void()> onChange;
    std::weak_ptr<void> token;
    int searches = 0;  // focusedElement() calls: each is a search of the desktop in the real backend

    std::expected<AccessiblePtr, int> focusedElement() override {
        ++searches;
        return focused;
    }
    std::shared_ptr<void> observeFocusChanges(std::function<void()> callback) override {
        onChange = std::move(callback);
        auto observation = std::make_shared<int>(0);
        token = observation;
        return observation;
    }
    void fire() {
        if (!token.expired() && onChange) onChange();
    }
};

}  // namespace zd::test
