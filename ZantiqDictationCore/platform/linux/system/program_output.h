#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zd {

// Runs a program (no shell, standard input and error on /dev/null) and answers its standard
// output, trailing blanks trimmed, when it exits with 0 within `limit`; a program still running
// then is killed. Blocks the calling thread.
std::optional<std::string> programOutput(std::vector<std::string> argv,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zd
