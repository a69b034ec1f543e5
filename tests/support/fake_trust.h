#pragma once

#include <atomic>

#include "platform/accessibility_trust.h"

namespace zd::test {

// Accessibility trust as the test sets it; counts prompts, and grants on a prompt when asked to.
class FakeTrust : public AccessibilityTrust {
public:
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
};

}  // namespace zd::test
