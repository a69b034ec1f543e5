#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_volumes.h"

namespace zd {

// The volumes a recording lowers and raises: it notes on disk what it changes until the change is
// undone, so that the volumes a killed run left changed go back at the next start. Like every
// SystemVolumes, any thread but the main one.
class RecordingVolumes : public SystemVolumes {
public:
    // Puts back what an earlier run left changed; one line per device for the log.
    virtual std::vector<std::string> restoreVolumesOfAnEndedRun() = 0;
    // Why volume changes were not made since the last call, for the user, once; none when every
    // change was made.
    virtual std::optional<std::string> takeRefusal() = 0;
};

}  // namespace zd
