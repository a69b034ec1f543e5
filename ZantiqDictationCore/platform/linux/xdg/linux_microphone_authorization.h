#pragma once

#include "platform/microphone_authorization.h"

namespace zd {

// Linux asks no permission to record: the status is always authorized.
class LinuxMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    Status status() override { return Status::authorized; }
    void requestAccess(std::function<void(bool granted)> completion) override;
    bool openSettings() override;
    bool isPermissionRequired() const override { return false; }
};

}  // namespace zd
