#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zd::test {

// Runs tools/text_target (zd-text-target) as "another application" with a text field, for tests
// that type, paste or read text across processes. Needs an X display.
//
//   TextTargetProcess target({"--widget", "text", "--text", "abc", "--caret", "1"});
//   ASSERT_TRUE(target.waitUntilReady());
//   ... act on it ...
//   EXPECT_EQ(target.finish(), "expected text");
class TextTargetProcess {
public:
    explicit TextTargetProcess(const std::vector<std::string>& args);
    ~TextTargetProcess();  // ends the program if finish() was not called
    TextTargetProcess(const TextTargetProcess&) = delete;
    TextTargetProcess& operator=(const TextTargetProcess&) = delete;

    static std::string programPath();

    pid_t pid() const { return pid_; }
    // Waits for the program to show its window with the field focused.
    bool waitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the program (SIGTERM) and returns the field's final text.
    std::string finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool ready_ = false;
    bool finished_ = false;
};

}  // namespace zd::test
