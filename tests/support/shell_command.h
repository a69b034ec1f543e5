#pragma once

#include <chrono>
#include <string>

namespace zd::test {

// What a shell command printed on its standard output, and its exit status (-1 when it did not
// exit by itself: a signal, or the limit).
struct CommandOutcome {
    std::string output;
    int status = -1;
};

// Runs a command with sh -c, in this process's environment, its standard error passed through
// (a command that wants it adds 2>&1). A command still running or holding its output open after
// `limit` (stretched as the tests' waits are) is ended with all it started, and the row fails
// naming it: a program that never answers (a clipboard owner, the sound server) fails the row
// instead of holding the suite.
CommandOutcome runCommand(const std::string& command, std::chrono::seconds limit = std::chrono::seconds(120));

// What runCommand printed, without trailing spaces and line breaks.
std::string run(const std::string& command, std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace zd::test
