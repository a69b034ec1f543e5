#pragma once

#include <functional>

namespace zd {

// The accessibility and microphone permissions a dictation needs.
class DictationPermissions {
public:
    virtual ~DictationPermissions() = default;

    virtual bool hasAccessibility() = 0;
    virtual bool hasMicrophone() = 0;
    // Checks, prompting the user when the permission is missing. Main thread.
    virtual bool checkAndPromptAccessibility() = 0;
    // `done` runs at once on the calling thread or later on the main thread.
    virtual void checkAndPromptMicrophone(std::function<void(bool granted)> done) = 0;
};

}  // namespace zd
