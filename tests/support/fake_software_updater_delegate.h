#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "foundation/software_updater_delegate.h"

namespace zd::test {

// An owner that answers the feed address the test set (none: no feed) and counts the asks. The
// test sets `url` while no check runs.
class FakeSoftwareUpdaterDelegate : public SoftwareUpdaterDelegate {
public:
    std::optional<std::string> url;
    std::atomic<int> asks{0};

    std::optional<std::string> feedURLString(const SoftwareUpdater&) override {
        ++asks;
        return url;
    }
};

}  // namespace zd::test
