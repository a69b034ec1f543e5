// Commands the program shows for the user to paste into a terminal (notices, the sign-in step's
// message, the hotkey notes, the login line) run there as they are shown: each on a line of its
// own after a line that ends in a colon, with only the words that need it quoted, never the whole
// command. Each is read from the program's own text and run through sh, as a terminal would, in a
// harmless form (--help in place of an option that would change the session).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dictation/dictation_notices.h"
#include "platform/app_resources.h"
#include "platform/desktop_session.h"
#include "platform/linux/xdg/xdg_autostart_login_item.h"
#include "platform/local_sockets.h"
#include "service/service_reachability.h"
#include "shell/status_bar_controller.h"
#include "support/temp_dir.h"
#include "wizard/session_hotkey_note.h"

namespace zd::test {
namespace {

// What sh prints for `line` (stdout and stderr) and its exit status: popen hands the line to
// `sh -c` as it stands.
std::pair<int, std::string> runInShell(const std::string& line) {
    FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The words sh makes of `command`, one a line.
std::vector<std::string> wordsOf(const std::string& command) {
    const auto [status, output] = runInShell("set -- " + command + "; printf '%s\\n' \"$@\"");
    std::vector<std::string> words;
    if (status != 0) return words;
    size_t from = 0;
    for (size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
        words.push_back(output.substr(from, end - from));
    return words;
}

// The lines of `text` that follow a line ending in a colon: the commands it shows.
std::vector<std::string> commandsIn(const std::string& text) {
    std::vector<std::string> commands;
    std::string previous;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        if (previous.ends_with(':') && !line.empty()) commands.push_back(line);
        previous = line;
        from = end + 1;
    }
    return commands;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Runs `command` as shown, but for its last option, which becomes --help where it would change the
// session (--toggle, --quit, a start without one): a program of this build is named by its full
// path and answers with its usage. Any other program (systemctl) is only read into its words.
void expectRunsAsShown(const std::string& command) {
    SCOPED_TRACE(command);
    EXPECT_EQ(command.find('"'), std::string::npos) << "a command in quotes";
    const auto words = wordsOf(command);
    ASSERT_FALSE(words.empty());
    const std::string program = fileName(words.front());
    if (program != "ZantiqDictation" && program != "zd-standin" && program != "run") return;
    EXPECT_EQ(words.front().front(), '/');
    EXPECT_EQ(::access(words.front().c_str(), X_OK), 0) << words.front();
    std::string harmless = command;
    for (const std::string option : {" --toggle", " --quit"})
        if (harmless.ends_with(option)) harmless.resize(harmless.size() - option.size());
    const auto [status, output] = runInShell(harmless + " --help");
    EXPECT_EQ(status, 0) << output;
    const char* usage = program == "ZantiqDictation" ? "ZantiqDictation [OPTION]"
                        : program == "zd-standin"    ? "usage: zd-standin"
                                                     : "scripts/run [--models DIR]";
    EXPECT_NE(output.find(usage), std::string::npos) << output;
}

// Words of every kind a path can hold come back from sh as they went in.
TEST(ShownCommandsTest, QuotedWordsReadBackAsTheyWere) {
    const std::vector<std::string> words = {
        "/usr/bin/ZantiqDictation",     "/home/ann/my builds/bin/zd-standin", "/tmp/it's here",
        "/tmp/$HOME and `date`",        "/tmp/back\\slash \"quoted\"",        "/tmp/glob*?[a]",
        "/tmp/semi;colon|pipe&amp",     "/tmp/tab\there",                     "",
        "--toggle",                     "/tmp/~tilde",                         "/tmp/ünïcode",
    };
    for (const auto& word : words) {
        const std::string shown = AppResources::shellWord(word);
        EXPECT_EQ(wordsOf(shown + " next"), (std::vector<std::string>{word, "next"})) << shown;
    }
}

// The commands of the texts a build's program shows, run as a terminal runs them.
TEST(ShownCommandsTest, EveryCommandOfTheProgramsTextsRunsAsShown) {
    const std::string program = AppResources::programCommand("");
    ASSERT_EQ(fileName(program), "ZantiqDictation") << "the program beside the tests: " << program;
    const auto standin = AppResources::buildProgramCommand("zd-standin");
    ASSERT_TRUE(standin) << "this build has no zd-standin";

    std::vector<std::pair<std::string, std::string>> texts;  // where, text
    DesktopSession x11;
    x11.type = DesktopSession::Type::x11;
    DesktopSession gnome;
    gnome.type = DesktopSession::Type::wayland;
    gnome.compositor = "GNOME";
    gnome.family = DesktopSession::Family::gnome;
    gnome.hotkeyKeys = DesktopSession::HotkeyKeys::x11Record;
    texts.emplace_back("no tray, X11", StatusBarController::noTrayMessage(x11, false));
    texts.emplace_back("no tray, GNOME", StatusBarController::noTrayMessage(gnome, false));
    for (const auto& [name, session] : {std::pair{"GNOME", gnome}, std::pair{"KDE", [] {
                                             DesktopSession kde;
                                             kde.type = DesktopSession::Type::wayland;
                                             kde.compositor = "KDE";
                                             kde.family = DesktopSession::Family::kde;
                                             return kde;
                                         }()}}) {
        const auto note = SessionHotkeyNote::instructions(session, std::nullopt, std::nullopt);
        texts.emplace_back(std::string("hotkey note, ") + name, note.text.toStdString() + "\n" + note.line.toStdString());
    }
    // The service on the user's socket is down: the sign-in step's message and the dictation's
    // notice, for a build and for the installed packages.
    if (std::getenv("XDG_RUNTIME_DIR")) {
        const std::string socket = "zd-shown-" + std::to_string(::getpid()) + ".sock";
        for (const auto& start : {*standin, std::string("systemctl --user start zantiq-dictation-standin.socket")}) {
            LocalSockets::configure({{"zd-standin.invalid", socket, start}});
            const auto route = LocalSockets::route("http://zd-standin.invalid/api/v1/completion");
            ASSERT_TRUE(route && !*route);
            texts.emplace_back("sign-in, service down",
                               ServiceReachability::unreachable("http://zd-standin.invalid", route->error()).userMessage());
            const auto notice = DictationNotices::serviceFallback(route->error());
            ASSERT_TRUE(notice);
            texts.emplace_back("dictation, service down", notice->body);
        }
        LocalSockets::configure({});
    }

    std::vector<std::vector<std::string>> seen;
    for (const auto& [where, text] : texts) {
        SCOPED_TRACE(where + ": " + text);
        const auto commands = commandsIn(text);
        ASSERT_FALSE(commands.empty());
        for (const auto& command : commands) {
            expectRunsAsShown(command);
            seen.push_back(wordsOf(command));
        }
    }
    // Each form the texts give was among them, in its words.
    const std::string path = wordsOf(program).front();
    std::vector<std::vector<std::string>> forms = {{path}, {path, "--quit"}, {path, "--toggle"}};
    if (std::getenv("XDG_RUNTIME_DIR")) {
        forms.push_back(wordsOf(*standin));
        forms.push_back({"systemctl", "--user", "start", "zantiq-dictation-standin.socket"});
    }
    for (const auto& form : forms)
        EXPECT_NE(std::find(seen.begin(), seen.end(), form), seen.end()) << form.front() << " (" << form.size() << " words)";

    // The login line sway is given runs the same command the autostart entry does.
    TempDir config;
    XdgAutostartLoginItem login(config.path(), wordsOf(program).front());
    const auto line = login.shellCommand();
    ASSERT_TRUE(line) << line.error().userMessage();
    expectRunsAsShown(*line);
}

}  // namespace
}  // namespace zd::test
