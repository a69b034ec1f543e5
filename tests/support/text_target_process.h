#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zd::test {

class ProcessWatch;

// Runs tools/text_target (zd-text-target) as "another application" with a text field, for tests
// that type, paste or read text across processes. Needs an X display. Until finish(), its end
// fails the test at once: every wait gives up (test::ProcessWatch).
//
//   TextTargetProcess target({"--widget", "text", "--text", "abc", "--caret", "1"});
//   ASSERT_TRUE(target.waitUntilReady());
//   ... act on it ...
//   target.waitForText("expected text");  // the paste arrives when it arrives
//   EXPECT_EQ(target.finish(), "expected text");
class TextTargetProcess {
public:
    // The field while the program runs.
    struct Field {
        std::string text;
        int edits = 0;  // changes since the field was shown
    };

    explicit TextTargetProcess(const std::vector<std::string>& args);
    ~TextTargetProcess();  // ends the program (SIGTERM) if finish() was not called
    TextTargetProcess(const TextTargetProcess&) = delete;
    TextTargetProcess& operator=(const TextTargetProcess&) = delete;

    static std::string programPath();

    pid_t pid() const { return pid_; }
    // Waits for the program to show its window with the field focused.
    bool waitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Asks the running program for its field (SIGUSR1); none when it does not answer in time.
    std::optional<Field> field(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Asks again and again until `done` accepts the field; false when `timeout` passed first.
    bool waitForField(const std::function<bool(const Field&)>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Ends the program (SIGTERM) and returns the field's final text. Either end fails the test
    // unless the program exited with 0.
    std::string finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void checkEnd(int status);
    bool readSome(std::chrono::steady_clock::time_point deadline);
    // Takes one whole answer to field() off the front of the output, if there is one.
    std::optional<Field> takeAnswer();

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    int unanswered_ = 0;  // questions whose answer was not read yet
    bool ready_ = false;
    bool finished_ = false;
    std::unique_ptr<ProcessWatch> watch_;
};

}  // namespace zd::test
