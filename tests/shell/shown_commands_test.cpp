// Commands the program shows for the user to paste into a terminal (notices, the sign-in step's
// message, the hotkey notes, the login line) run there as they are shown: each on a line of its
// own after a line that ends in a colon, with only the words that need it quoted, never the whole
// command. Each is read from the program's own text and run through sh, as a terminal would, in a
// harmless form (--help in place of an option that would change the session).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
#include "support/shown_commands.h"
#include "support/temp_dir.h"
#include "wizard/session_hotkey_note.h"

namespace zd::test {
namespace {

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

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
