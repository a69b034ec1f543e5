// Copying from and pasting into a real xterm through the real desktop backends (X11, XTEST, the Qt
// clipboard and primary selection). The program running in the terminal records every byte it
// receives, so a stray ^C or ^V shows.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/clipboard_context_service.h"
#include "engine/context_service.h"
#include "engine/text_service.h"
#include "support/session_backends.h"
#include "support/qt_desktop_fixture.h"
#include "support/services.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/process_end.h"
#include "support/wait.h"
#include "foundation/logger.h"
#include "platform/accessible.h"
#include "platform/clipboard.h"
#include "platform/key_poster.h"
#include "platform/workspace.h"

extern char** environ;

namespace zd {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An xterm whose first line shows a word and whose program then writes every byte it is sent, raw
// (no line editing, no signals from ^C), into a file.
class XtermProcess {
public:
    explicit XtermProcess(const std::filesystem::path& received) : received_(received) {
        title_ = "zd-xterm-" + std::to_string(::getpid());
        const std::string script = "printf 'selectme\\n'; stty raw -echo; exec cat > '" + received.string() + "'";
        std::vector<std::string> args{"xterm", "-name", "zd-paste-target", "-title", title_, "-u8", "-geometry", "60x5+40+40",
                                      "-e", "sh", "-c", script};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~XtermProcess() {
        test::endProcess(pid_);
    }

    // Waits for the window and the program in it, then gives the window the keyboard focus.
    bool waitUntilReady() {
        if (pid_ <= 0) return false;
        const bool shown = test::waitUntil([&] {
            if (window_.empty()) window_ = test::run("xdotool search --name '^" + title_ + "$' 2>/dev/null | head -n 1");
            return !window_.empty() && std::filesystem::exists(received_);
        }, 30s);
        if (!shown) return false;
        return std::system(("xdotool windowfocus --sync " + window_ + " >/dev/null 2>&1").c_str()) == 0;
    }

    // Double-clicks the word on the first line: xterm selects it and takes the primary selection.
    bool selectFirstWord() {
        const std::string click = "xdotool mousemove --window " + window_ + " 20 8 click --repeat 2 --delay 60 1";
        return std::system((click + " >/dev/null 2>&1").c_str()) == 0;
    }

    const std::string& window() const { return window_; }

private:
    std::filesystem::path received_;
    std::string title_;
    std::string window_;
    pid_t pid_ = -1;
};

class TerminalInsertionTest : public test::QtDesktopTest {
protected:
    void SetUp() override {
        QtDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ZD_REQUIRE_SERVICE(std::system("command -v xterm >/dev/null && command -v xdotool >/dev/null") == 0,
                           "xterm and xdotool");
    }

    // What the program in the terminal has received once `expected` arrived (or after 30 s).
    std::string receivedOnce(const std::string& expected) {
        std::string got;
        test::waitUntil([&] {
            got = readFile(dir.path() / "received");
            return got == expected;
        }, 30s, test::turnQtLoop);
        return got;
    }

    test::TempDir dir;
};

TEST_F(TerminalInsertionTest, XtermSelectionIsReadAndDictationPastedWithoutControlCharacters) {
    XtermProcess xterm(dir.path() / "received");
    ASSERT_TRUE(xterm.waitUntilReady()) << "no xterm window";
    auto clipboard = test::sessionBackends().clipboard;
    ClipboardItem userClipboard;
    userClipboard.setData(ClipboardType::string, "user clip");
    clipboard->writeItem(userClipboard);

    // What is selected in xterm is the primary selection; nothing is typed into the terminal.
    ASSERT_TRUE(xterm.selectFirstWord());
    ClipboardContextService copier(test::sessionBackends().clipboard, test::sessionBackends().keyPoster, test::sessionBackends().workspace, Logger::shared());
    std::optional<std::string> selected;
    for (const auto until = std::chrono::steady_clock::now() + 30s; !selected && std::chrono::steady_clock::now() < until;)
        selected = test::offMainThread([&] { return copier.selectedTextViaCopy(); });
    EXPECT_EQ(selected, "selectme");

    TextService service(std::make_shared<ContextService>(test::sessionBackends().accessibility, test::sessionBackends().clipboard, test::sessionBackends().keyPoster,
                                            test::sessionBackends().workspace, Logger::shared()), clipboard, RichText::make(), test::sessionBackends().keyPoster,
                        test::sessionBackends().workspace, std::make_shared<ConfigManager>(), Logger::shared());
    service.insertText("echo dictated \xC3\xA9t\xC3\xA9");
    // The terminal got exactly the text: no ^C from a copy key, no ^V from a paste key.
    EXPECT_EQ(receivedOnce("echo dictated \xC3\xA9t\xC3\xA9"), "echo dictated \xC3\xA9t\xC3\xA9");
    // Then the user's clipboard comes back.
    test::waitUntil([&] { return clipboard->string() == "user clip"; }, 30s, test::turnQtLoop);
    EXPECT_EQ(clipboard->string(), "user clip");
}

}  // namespace
}  // namespace zd
