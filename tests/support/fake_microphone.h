#pragma once

#include <functional>
#include <vector>

#include "platform/microphone_authorization.h"

namespace zd::test {

// A microphone permission the test sets, and whose requests it answers by hand (from any thread
// it likes, as the platform would). The test thread only.
class FakeMicrophone : public MicrophoneAuthorization {
public:
    explicit FakeMicrophone(Status status = Status::authorized) : current(status) {}

    Status current;
    bool permissionRequired = true;
    std::vector<std::function<void(bool)>> requests;  // each request's answer, oldest first
    int settingsOpened = 0;

    // The newest request's answer; empty before the first request.
    std::function<void(bool)> latestRequest() const { return requests.empty() ? nullptr : requests.back(); }

    Status status() override { return current; }
    bool isPermissionRequired() const override { return permissionRequired; }
    void requestAccess(std::function<void(bool)> completion) override { requests.push_back(std::move(completion)); }
    bool openSettings() override {
        ++settingsOpened;
        return true;
    }
};

}  // namespace zd::test
