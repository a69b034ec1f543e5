#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/accessibility_trust.h"

namespace zd::test {

// Accessibility trust as the test sets it; counts prompts, and grants on a prompt when asked to.
// With `announces` it also takes observers of its changes, and announce() calls them.
class FakeTrust : public AccessibilityTrust {
public:
    std::atomic<bool> announces{false};
    std::atomic<bool> trusted{false};
    std::atomic<bool> grantOnPrompt{false};
    std::atomic<int> prompts{0};
    bool isTrusted(bool prompt) override {
        if (prompt) {
            ++prompts;
            if (grantOnPrompt) trusted = true;
        }
        return trusted;
    }
    bool openSettings() override { return true; }
    Cancellable observeChanges(std::function<void()> changed) override {
        if (!announces) return {};
        std::lock_guard lock(mutex_);
        observer_ = std::move(changed);
        return Cancellable([this] {
            std::lock_guard lock(mutex_);
            observer_ = nullptr;
        });
    }
    bool observed() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(observer_);
    }
    void announce() {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex_);
            observer = observer_;
        }
        if (observer) observer();
    }

private:
    std::mutex mutex_;
    std::function<void()> observer_;
};

}  // namespace zd::test
