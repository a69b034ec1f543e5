// The tests' own way of running a shell command (test::run): what it prints comes back, and a
// command that never ends, or leaves something behind holding its output, fails the row in time
// instead of holding the suite.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace zd {
namespace {

TEST(ShellCommand, GivesBackWhatItPrintedQuotesAndAll) {
    EXPECT_EQ(test::run("printf '%s\\n\\n' \"it's \\\"quoted\\\"\""), "it's \"quoted\"");
    EXPECT_EQ(test::run("awk 'BEGIN { print 6 * 7 }'"), "42");
    EXPECT_EQ(test::run("exit 3"), "");
}

// Commands that wait to read a FIFO nothing writes to: they never end by themselves.
TEST(ShellCommand, OneStillRunningAtItsLimitFailsTheRowAndIsEnded) {
    test::TempDir dir;
    const std::string pid = std::to_string(::getpid());
    const auto fifo = dir.path() / ("zd-never-written-" + pid);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string waits = "cat '" + fifo.string() + "'";
    // The pattern does not match the command line of the shell that looks for it.
    const std::string left = "pgrep -f 'zd-never-[w]ritten-" + pid + "' || true";
    for (const std::string& command : std::vector<std::string>{waits, "echo early; (" + waits + ") &"}) {
        SCOPED_TRACE(command);
        std::string out;
        EXPECT_NONFATAL_FAILURE(out = test::run(command, 1s), "still running after");
        EXPECT_EQ(out, command.starts_with("echo") ? "early" : "");
        // Nothing it started is left.
        EXPECT_TRUE(test::waitUntil([&] { return test::run(left).empty(); }, 10s)) << test::run(left);
    }
}

}  // namespace
}  // namespace zd
