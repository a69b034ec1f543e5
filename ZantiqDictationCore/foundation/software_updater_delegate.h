#pragma once

#include <optional>
#include <string>

namespace zd {

class SoftwareUpdater;

// What the updater asks of its owner.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // The address of the update feed, asked before every check; none when there is none. Called
    // on the updater's own queue.
    virtual std::optional<std::string> feedURLString(const SoftwareUpdater& updater) = 0;
};

}  // namespace zd
