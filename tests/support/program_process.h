#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zd::test {

// How a program the tests start is started: its standard error into a log, and its environment
// this process's with some entries replaced or left out.
struct ProgramStart {
    std::filesystem::path errorLog = "/dev/null";
    bool appendToLog = true;  // else the log starts empty
    std::vector<std::string> environment;  // "NAME=value" entries set over this process's
    std::vector<std::string> unset;        // names left out
};

// Starts `argv` (argv[0] a path) without a shell; its pid, or -1 when it could not start.
pid_t spawnProgram(const std::vector<std::string>& argv, const ProgramStart& start = {});

// Whether a wait status is a clean end: exit status 0, or SIGTERM's own action when `terminated`
// (the program re-raises the signal after its termination hooks). A sanitizer's report ends the
// program with another status (an exit code, SIGABRT).
bool endedCleanly(int status, bool terminated);
// A wait status as words: "exit status 23", "signal 6 (Aborted)", "not reaped".
std::string describeStatus(int status);

}  // namespace zd::test
