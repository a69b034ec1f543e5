#pragma once

#include <memory>

namespace zd {

// Whether the process may observe keys, post keys and read other applications' accessible text.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // The trust as it is now; with `prompt` the platform is asked to grant it first.
    virtual bool isTrusted(bool prompt) = 0;
    // Opens the desktop's accessibility settings; false when the desktop has none.
    virtual bool openSettings() = 0;

    // The session's trust (AT-SPI and the display's RECORD and XTEST on Linux), created on first use.
    static std::shared_ptr<AccessibilityTrust> shared();
};

}  // namespace zd
