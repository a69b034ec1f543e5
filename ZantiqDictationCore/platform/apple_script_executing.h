#pragma once

#include <optional>
#include <string>

namespace zd {

// Runs a short system-settings script and answers its integer result; none on any failure.
class AppleScriptExecuting {
public:
    virtual ~AppleScriptExecuting() = default;
    virtual std::optional<int> execute(const std::string& source) = 0;
};

}  // namespace zd
