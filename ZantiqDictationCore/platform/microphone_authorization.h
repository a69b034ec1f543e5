#pragma once

#include <functional>
#include <memory>

namespace zd {

// The platform's permission to record audio.
class MicrophoneAuthorization {
public:
    enum class Status : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    virtual ~MicrophoneAuthorization() = default;
    virtual Status status() = 0;
    // Asks the user; the answer arrives on a thread of the platform's choosing (never the caller's
    // stack frame on platforms that ask).
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    // Opens the desktop's microphone privacy settings; false when the desktop has none.
    virtual bool openSettings() = 0;
    // Whether the platform has such a permission at all. Where it has none, the status is
    // always authorized without anybody having granted anything.
    virtual bool isPermissionRequired() const { return true; }

    // Linux has no microphone permission: always authorized. The program's root makes the one the
    // run uses.
    static std::shared_ptr<MicrophoneAuthorization> make();
};

}  // namespace zd
