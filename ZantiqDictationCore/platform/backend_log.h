#pragma once

#include <memory>
#include <string>

#include "platform/log_sink.h"

namespace zd {

// What the desktop's backends log through: the program's logger, which the root hands to each
// backend it makes and which applies the program's logging switch. Any thread.
class BackendLog {
public:
    virtual ~BackendLog() = default;
    virtual void write(LogType type, const std::string& message) = 0;
};

using BackendLogPtr = std::shared_ptr<BackendLog>;

}  // namespace zd
