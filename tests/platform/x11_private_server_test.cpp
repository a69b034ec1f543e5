// What the session's display cannot show: a display without RECORD and XTEST, and a display that
// goes away while its keys are observed. Each test runs a private Xvfb of its own and makes the
// X11 observer alone: the session's backends would start threads of their own (the accessibility
// thread) on the private display, and Xlib ends the process when a server stops while a
// connection to it is being opened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <X11/Xlib.h>

#include "platform/key_event_source.h"
#include "platform/linux/atspi/linux_accessibility_trust.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/linux/x11/x11_record_key_event_source.h"
#include "support/services.h"
#include "support/process_end.h"

extern char** environ;

namespace zd {
namespace {

using namespace std::chrono_literals;

class PrivateXServer {
public:
    // The server picks a display number nobody holds and writes it to the pipe once it takes
    // clients. A number picked here could name a server another test started, and that test
    // stops it under this one.
    explicit PrivateXServer(const std::vector<std::string>& extra) {
        int pipefd[2];
        if (::pipe2(pipefd, O_CLOEXEC) != 0) return;
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipefd[1]);
        // The number ends with a newline; an end of file means the server gave up.
        std::string number;
        pollfd readable{pipefd[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&readable, 1, 30000) == 1) {
            char c;
            if (::read(pipefd[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(pipefd[0]);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) display_ = ":" + number;
        else stop();
    }
    ~PrivateXServer() { stop(); }
    void stop() {
        test::endProcess(pid_);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Points DISPLAY at another server for the scope.
class DisplayOverride {
public:
    explicit DisplayOverride(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayOverride() {
        if (old_) setenv("DISPLAY", old_->c_str(), 1);
        else unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> old_;
};

bool haveXvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

TEST(X11PrivateServer, DisplayWithoutRecordAndXTestIsNotTrustedAndCannotBeObserved) {
    ZD_REQUIRE_SERVICE(haveXvfb(), "Xvfb");
    PrivateXServer server({"-extension", "RECORD", "-extension", "XTEST"});
    ASSERT_TRUE(server.running());
    DisplayOverride scoped(server.display());
    EXPECT_FALSE(LinuxAccessibilityTrust::displayHasKeyExtensions());
    auto source = std::make_unique<X11RecordKeyEventSource>();
    EXPECT_FALSE(source->start([](const KeyEvent&) {}, [] {}));
    EXPECT_FALSE(source->isRunning());
}

TEST(X11PrivateServer, ObservationOfADisplayThatGoesAwayEndsWithAnInvalidation) {
    ZD_REQUIRE_SERVICE(haveXvfb(), "Xvfb");
    PrivateXServer server({});
    ASSERT_TRUE(server.running());
    DisplayOverride scoped(server.display());
    EXPECT_TRUE(LinuxAccessibilityTrust::displayHasKeyExtensions()) << server.display();
    auto source = std::make_unique<X11RecordKeyEventSource>();
    std::mutex mutex;
    std::condition_variable cv;
    bool invalidated = false;
    ASSERT_TRUE(source->start([](const KeyEvent&) {}, [&] {
        std::lock_guard lock(mutex);
        invalidated = true;
        cv.notify_all();
    }));
    server.stop();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return invalidated; }));
    }
    EXPECT_FALSE(source->isRunning());
    source->stop();  // the process survives the lost connection
    // Started again from scratch on a display that answers. (The lost display's number may
    // already belong to another test's server.)
    PrivateXServer next({});
    ASSERT_TRUE(next.running());
    DisplayOverride moved(next.display());
    EXPECT_TRUE(source->start([](const KeyEvent&) {}, [] {}));
    source->stop();
}

// Opens a connection of ours to one private server, makes the Qt application (which connects to
// the session's display), opens a second connection to another private server, then stops both
// servers. Exits 0 when both connections reported their loss and the process lived on.
[[noreturn]] void loseServersAroundQtStart() {
    PrivateXServer early({}), late({});
    if (!early.running() || !late.running()) std::_Exit(3);
    auto markLost = [](Display*, void* flag) { *static_cast<bool*>(flag) = true; };
    bool earlyLost = false, lateLost = false;
    Display* before = nullptr;
    {
        DisplayOverride scoped(early.display());
        before = X11Display::open(markLost, &earlyLost);
    }
    int argc = 1;
    char name[] = "zd-platform-test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    Display* after = nullptr;
    {
        DisplayOverride scoped(late.display());
        after = X11Display::open(markLost, &lateLost);
    }
    if (!before || !after) std::_Exit(4);
    early.stop();
    late.stop();
    XSync(before, False);
    XSync(after, False);
    X11Display::abandon(before);
    X11Display::abandon(after);
    std::_Exit(earlyLost && lateLost ? 0 : 5);
}

// Qt's display plugin installs a process-wide I/O error handler that ends the process when it
// connects. Connections of ours opened before and after the Qt application was made must both
// survive their server; a fresh process makes that order certain.
TEST(X11PrivateServer, ConnectionsOfOursOutliveTheirServerAfterQtConnected) {
    ZD_REQUIRE_SERVICE(haveXvfb(), "Xvfb");
    ZD_REQUIRE_SERVICE(test::hasDisplay(), "an X display (DISPLAY)");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loseServersAroundQtStart(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zd
