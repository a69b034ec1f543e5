#pragma once

#include <functional>
#include <memory>

#include "platform/backend_log.h"
#include "runtime/cancellable.h"

namespace zd {

// Whether the process may observe keys, post keys and read other applications' accessible text.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // The trust as it is now; with `prompt` the platform is asked to grant it first.
    virtual bool isTrusted(bool prompt) = 0;
    // Opens the desktop's accessibility settings; false when the desktop has none.
    virtual bool openSettings() = 0;
    // Calls `changed` (on any thread) when the trust may have changed, for as long as the returned
    // subscription lives. An inactive subscription when the platform announces no changes: then
    // the trust has to be looked at again and again.
    virtual Cancellable observeChanges(std::function<void()> changed) {
        (void)changed;
        return {};
    }
};

}  // namespace zd
