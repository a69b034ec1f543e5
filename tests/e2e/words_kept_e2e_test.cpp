// Every ending of a dictation leaves its words somewhere the user can find them: in the field, on
// the clipboard with a notice, or kept among the failed recordings with a notice naming where; and
// no key the user did not speak reaches a terminal. The real ZantiqDictation binary against the
// stand-in service, signed in, with the scripted speech model and the virtual microphone; the
// recording hotkey is the right Ctrl key, typed with XTEST.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/desktop_program.h"
#include "e2e/program_home.h"
#include "support/stopped_program.h"
#include "foundation/hotkey_preset.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/app_resources.h"
#include "platform/key_map.h"
#include "platform/settings.h"
#include "service/keychain_service.h"
#include "standin_server.h"
#include "support/desktop_input.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/test_models.h"
#include "support/text_target_process.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/keysym.h>

extern char** environ;

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pressKeys;
using test::run;
using test::DesktopProgram;
using test::waitUntil;

std::string clipboardText() { return run("xclip -selection clipboard -o 2>/dev/null"); }
void copyWithATool(const std::string& text) {
    run("printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
}

class WordsKeptTest : public ::testing::Test, protected test::ProgramHome {
protected:
    void SetUp() override {
        ZD_REQUIRE_SERVICE(test::hasDisplay(), "X display");
        ZD_REQUIRE_SERVICE(test::hasPulse(), "PulseAudio");
        ZD_REQUIRE_SERVICE(test::hasSecretService(), "Secret Service");
        ZD_REQUIRE_SERVICE(test::hasAtspi(), "AT-SPI bus");
        ZD_REQUIRE_SERVICE(!run("command -v espeak-ng").empty(), "espeak-ng");
        ZD_REQUIRE_SERVICE(!run("command -v xclip").empty(), "xclip");
        ASSERT_TRUE(fs::exists(programPath)) << programPath;
        ASSERT_TRUE(prepareProgramHome(home.path()));
        setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
        seed();
    }

    void TearDown() override {
        stopProgram();
        // The notices left on the desktop (a kept recording's never expires) would cover the
        // windows of the tests after this one.
        if (!IsSkipped()) {
            EXPECT_TRUE(test::dismissNotifications()) << run("dunstctl count displayed");
        }
        forgetSignedInUser();
        if (server) server->stop();
    }

    // Settings of a signed-in user with one language whose model is the scripted one, and the
    // right Ctrl key, tapped alone, as the recording hotkey.
    void seed() { ASSERT_TRUE(seedSignedInUser(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0))); }

    void speak(const std::string& sentence) { speakInto(home.path(), sentence); }

    void pressHotkey() { pressKeys({XK_Control_R}); }

    // Records a sentence: the hotkey, the speech, and the hotkey again to stop. `beforeTheStop`
    // runs between the speech and the stop.
    void record(const std::function<void()>& beforeTheStop = {}) {
        ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
        speak("testing the dictation from end to end");
        if (beforeTheStop) beforeTheStop();
        pressHotkey();
    }

    // The notices the program showed, as "title: body".
    std::vector<std::string> notices() const {
        std::vector<std::string> shown;
        std::istringstream log(programLog());
        for (std::string line; std::getline(log, line);)
            if (const auto at = line.find("Notification: "); at != std::string::npos) shown.push_back(line.substr(at + 14));
        return shown;
    }
    std::optional<std::string> noticeTitled(const std::string& title) const {
        for (const auto& notice : notices())
            if (notice.starts_with(title + ": ")) return notice;
        return std::nullopt;
    }

    fs::path failedRecordings() const { return dataHome / "Zantiq Dictation" / "failed-recordings"; }

    // Expects the dictation kept among the failed recordings, its audio and its transcript, and
    // one notice titled `title` that names both.
    void expectKeptAndTold(const std::string& title) {
        ASSERT_TRUE(waitUntil([&] { return noticeTitled(title).has_value(); }, 60s)) << programLog();
        const auto kept = test::filesStartingWith(failedRecordings(), "failed-recording_");
        ASSERT_EQ(kept.size(), 2u) << programLog();
        const auto wav = std::ranges::find_if(kept, [](const std::string& name) { return name.ends_with(".wav"); });
        ASSERT_NE(wav, kept.end());
        const fs::path audio = failedRecordings() / *wav;
        const fs::path text = fs::path(audio).replace_extension(".txt");
        std::ifstream in(text);
        const std::string transcript(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(transcript.find(test::scriptedModelText()), std::string::npos) << transcript;
        const std::string notice = *noticeTitled(title);
        EXPECT_NE(notice.find(audio.string()), std::string::npos) << notice;
        EXPECT_NE(notice.find(text.string()), std::string::npos) << notice;
        int told = 0;
        for (const auto& shown : notices()) told += shown.starts_with(title + ": ");
        EXPECT_EQ(told, 1) << programLog();
    }

    test::TempDir home;
};

// A clipboard tool copies after the program put the text on the clipboard and sent the paste keys,
// before the application read it (stopped here until then): the application pastes the tool's
// copy, not the dictation. The dictation is kept, with its text, and the user is told where.
TEST_F(WordsKeptTest, ACopyBetweenTheWriteAndTheApplicationsReadKeepsTheDictation) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    copyWithATool("what the user copied");
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    std::optional<test::StoppedProgram> stopped;
    record([&] { stopped.emplace(target.pid()); });
    ASSERT_TRUE(stopped->stopped());
    ASSERT_TRUE(waitForLog("Paste keys sent", 1, 60s)) << programLog();
    copyWithATool("copied by a clipboard tool");
    ASSERT_TRUE(waitUntil([] { return clipboardText() == "copied by a clipboard tool"; }, 20s));
    stopped->resume();
    expectKeptAndTold("Text not pasted");
    EXPECT_EQ(clipboardText(), "copied by a clipboard tool");
    // Running again, the application reads the paste keys it was sent and then the clipboard.
    EXPECT_TRUE(target.waitForText("copied by a clipboard tool")) << programLog();
    EXPECT_EQ(target.finish(), "copied by a clipboard tool") << programLog();
}

// The service answers with no text ({"completion": ""}, 200): nothing is pasted, the clipboard
// stays the user's, and the transcription and audio are kept and told.
TEST_F(WordsKeptTest, AnEmptyAnswerKeepsTheWordsAndSaysSo) {
    server->setCompletionAnswer("");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    copyWithATool("what the user copied");
    test::TextTargetProcess target({"--widget", "text", "--text", "kept"});
    ASSERT_TRUE(target.waitUntilReady());
    record();
    expectKeptAndTold("No text from the service");
    EXPECT_EQ(server->requestCount("completion_process_with_usage"), 1);
    EXPECT_EQ(target.finish(), "kept") << programLog();
    EXPECT_EQ(clipboardText(), "what the user copied");
}

// The wall clock set eight days ahead between two runs (the user changed the date, or the clock
// was wrong): nothing the user was told is kept is deleted, neither at the start nor when the next
// recording is kept. The second run's clock is moved by a library preloaded into it.
TEST_F(WordsKeptTest, AWallClockSetAheadDeletesNoKeptRecording) {
    const fs::path clockAhead = fs::path(ZD_TEST_BUILD_DIR) / "test-helpers" / "libzd_wall_clock_ahead.so";
    ASSERT_TRUE(fs::exists(clockAhead)) << clockAhead;
    server->setCompletionAnswer("");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    record();
    expectKeptAndTold("No text from the service");
    const auto told = test::filesStartingWith(failedRecordings(), "failed-recording_");
    stopProgram();

    programEnvironment = {"LD_PRELOAD=" + clockAhead.string(), "ZD_TEST_WALL_CLOCK_AHEAD=" + std::to_string(8 * 24 * 3600)};
    ASSERT_NO_FATAL_FAILURE(startProgram());
    record();
    ASSERT_TRUE(waitUntil([&] { return noticeTitled("No text from the service").has_value(); }, 60s)) << programLog();
    const auto kept = test::filesStartingWith(failedRecordings(), "failed-recording_");
    EXPECT_EQ(kept.size(), 4u) << programLog();
    for (const auto& name : told) EXPECT_NE(std::ranges::find(kept, name), kept.end()) << name << "\n" << programLog();
    // The second was kept by the clock that ran ahead: its name is stamped with that day.
    const std::time_t ahead = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::days(8));
    std::tm local{};
    localtime_r(&ahead, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    EXPECT_TRUE(std::ranges::any_of(kept, [&](const std::string& name) {
        return name.starts_with(std::string("failed-recording_") + day);
    })) << testing::PrintToString(kept);
}

// A page in Chromium with a link focused and no text field: the paste keys go out, the browser
// may read the clipboard, and nothing arrives. Not a normal paste: kept and told.
TEST_F(WordsKeptTest, NoTextFieldFocusedInChromiumKeepsTheDictation) {
    ZD_REQUIRE_SERVICE(!run("command -v chromium").empty(), "chromium");
    ZD_REQUIRE_SERVICE(!run("command -v xdotool").empty(), "xdotool");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    copyWithATool("what the user copied");
    // The page gives the link the focus itself, each time it loads: the window may name the page
    // before it loads it again, and keys sent meanwhile are lost or come late, so a Tab pressed
    // again could reach the link and the next one move past it. The title says "link" while the
    // link has the keyboard, and "left the link" once it lost it.
    const std::string page =
        "data:text/html,<title>ready</title><body onload=\"link.focus()\"><p>A page of text.</p>"
        "<a id=\"link\" href=\"more.html\" onfocus=\"document.title=this.id\" "
        "onblur=\"document.title=`left the link`\">a link</a></body>";
    DesktopProgram browser(test::chromiumShowing(page, home.path() / "chromium", true), home.path() / "chromium.log");
    ASSERT_TRUE(browser.waitForWindow("^ready$|^link$")) << browser.log();
    ASSERT_TRUE(waitUntil([&] {
        browser.focus();
        return waitUntil([&] { return browser.title() == "link"; }, 1s);
    }, 30s)) << browser.title();

    record();
    // Chromium may tell that a page has the focus (the question from the stop key on waits seconds
    // for its tree), or answer nothing in time: either way the text is no paste. It stays on the
    // clipboard, and the dictation is kept and told, whichever way Chromium answered.
    std::string title;
    ASSERT_TRUE(waitUntil([&] {
        for (const char* told : {"Text not pasted", "Text may not have been pasted"})
            if (noticeTitled(told)) title = told;
        return !title.empty();
    }, 60s)) << programLog();
    expectKeptAndTold(title);
    EXPECT_EQ(browser.title(), "link");
    const std::string onTheClipboard = clipboardText();
    EXPECT_NE(onTheClipboard, "what the user copied") << "the earlier clipboard came back over the words";
    EXPECT_FALSE(onTheClipboard.empty()) << programLog();
}

// A window that takes no text (a message box): the paste keys go out and nothing reads the text,
// which stays on the clipboard, kept and told. The next dictation, into a field, puts that text
// back after its paste, not what the user had copied before the first: the first text stays
// where the user was told it is.
TEST_F(WordsKeptTest, ATextAWindowDidNotTakeIsStillOnTheClipboardAfterTheNextDictation) {
    ZD_REQUIRE_SERVICE(!run("command -v xmessage").empty(), "xmessage");
    ZD_REQUIRE_SERVICE(!run("command -v xdotool").empty(), "xdotool");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    copyWithATool("what the user copied");
    DesktopProgram message("xmessage -title zd-message 'A message'", home.path() / "xmessage.log");
    ASSERT_TRUE(message.waitForWindow("^zd-message$")) << message.log();
    message.focus();
    record();
    expectKeptAndTold("Text not pasted");
    const std::string first = clipboardText();
    EXPECT_NE(first, "what the user copied");
    EXPECT_FALSE(first.empty());

    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    record();
    EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
    EXPECT_TRUE(waitUntil([&] { return clipboardText() == first; }, 30s)) << clipboardText() << "\n" << programLog();
    EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
}

// Two dictations while the focused window is stopped: the second's text goes to the clipboard only
// once the window read the first, so once it runs again each text is pasted once, in order. The
// stopped window could not say what has its focus: at most the first is told, quietly.
TEST_F(WordsKeptTest, TwoDictationsIntoAStoppedWindowArePastedOnceEachInOrder) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    copyWithATool("what the user copied");
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    std::optional<test::StoppedProgram> stopped;
    record([&] { stopped.emplace(target.pid()); });
    ASSERT_TRUE(stopped->stopped());
    ASSERT_TRUE(waitForLog("Paste keys sent", 1, 60s)) << programLog();
    record();
    ASSERT_TRUE(waitForLog("Dictation timing", 2, 60s)) << programLog();
    stopped->resume();
    ASSERT_TRUE(waitForLog("Paste keys sent", 2, 60s)) << programLog();
    const std::string twice = test::scriptedModelText() + test::scriptedModelText();
    EXPECT_TRUE(target.waitForText(twice)) << programLog();
    EXPECT_EQ(target.finish(), twice) << programLog();
    for (const auto& notice : notices())
        EXPECT_TRUE(notice.starts_with("Text may not have been pasted: ")) << notice;
    EXPECT_LE(notices().size(), 1u) << programLog();
}

// An answer holding an interrupt (^C) pasted into bash in xterm: inside a bracketed paste bash
// took the ^C and ran the rest as a command. The control character never reaches the terminal,
// neither as itself nor as a character reference that the rendering of an HTML or Markdown answer
// turns into one: the line holds the text, and Return runs it as the one command it is, never
// "touch".
struct TerminalAnswer {
    const char* name;
    const char* answer;
};

void PrintTo(const TerminalAnswer& row, std::ostream* os) { *os << row.name; }

class WordsKeptTerminalTest : public WordsKeptTest, public ::testing::WithParamInterface<TerminalAnswer> {};

TEST_P(WordsKeptTerminalTest, AnInterruptInTheAnswerNeverRunsACommandInXterm) {
    ZD_REQUIRE_SERVICE(!run("command -v xterm").empty(), "xterm");
    ZD_REQUIRE_SERVICE(!run("command -v xdotool").empty(), "xdotool");
    server->setCompletionAnswer(GetParam().answer);
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const fs::path shellHome = home.path() / "shell";
    fs::create_directories(shellHome);
    const fs::path prompts = home.path() / "prompts";
    std::ofstream(home.path() / "bashrc") << "PS1='$ '\nPROMPT_COMMAND='echo >>\"" << prompts.string()
                                          << "\"'\nbind 'set enable-bracketed-paste on'\n";
    auto promptsShown = [&] {
        std::ifstream in(prompts);
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };
    run("printf 'earlier selection' | xclip -selection primary -i >/dev/null 2>&1");
    DesktopProgram terminal("sh -c \"cd '" + shellHome.string() + "' && exec xterm -title shell -e bash --noprofile --rcfile '" +
                                (home.path() / "bashrc").string() + "' -i\"",
                            home.path() / "xterm.log");
    ASSERT_TRUE(terminal.waitForWindow("^shell$")) << terminal.log();
    ASSERT_TRUE(waitUntil([&] { return promptsShown() >= 1; }, 30s)) << terminal.log();
    terminal.focus();

    record();
    ASSERT_TRUE(waitForLog("Dictation timing", 1, 60s)) << programLog();
    EXPECT_TRUE(waitForLog("Control characters were removed from the text before the paste.")) << programLog();
    // xterm read the text from the primary selection: the earlier selection is back.
    ASSERT_TRUE(waitUntil([] { return run("xclip -selection primary -o 2>/dev/null") == "earlier selection"; }, 30s))
        << programLog();
    const int before = promptsShown();
    terminal.focus();
    pressKeys({XK_Return});
    ASSERT_TRUE(waitUntil([&] { return promptsShown() > before; }, 30s)) << programLog();
    EXPECT_FALSE(fs::exists(shellHome / "FILE")) << programLog();
}

INSTANTIATE_TEST_SUITE_P(Answers, WordsKeptTerminalTest,
                         ::testing::Values(TerminalAnswer{"Literal", "x\u0003  touch FILE\n"},
                                           TerminalAnswer{"ReferenceInMarkdown", "**x**&#3;  touch FILE"}),
                         [](const ::testing::TestParamInfo<TerminalAnswer>& info) { return std::string(info.param.name); });

// The program's copy chord for the context (an editor without accessibility: mousepad without its
// bridge) goes unanswered, nothing being selected. Nothing tells whether the paste arrived there,
// so the text stays on the clipboard and the user is told quietly. A copy the user makes right
// after the dictation is the user's and stays until the next dictation, which finds it there.
TEST_F(WordsKeptTest, ACopyTheUserMakesRightAfterADictationStays) {
    ZD_REQUIRE_SERVICE(!run("command -v mousepad").empty(), "mousepad");
    ZD_REQUIRE_SERVICE(!run("command -v xdotool").empty(), "xdotool");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    copyWithATool("what the user copied");
    const fs::path file = home.path() / "notes.txt";
    std::ofstream(file) << "some notes";
    DesktopProgram editor("env NO_AT_BRIDGE=1 mousepad '" + file.string() + "'", home.path() / "mousepad.log");
    ASSERT_TRUE(editor.waitForWindow("notes")) << editor.log();
    // The editor has the keyboard once a selection of everything shows as the primary selection;
    // End then leaves nothing selected.
    ASSERT_TRUE(waitUntil([&] {
        editor.focus();
        pressKeys({XK_Control_L, XK_a});
        return waitUntil([] { return run("xclip -selection primary -o 2>/dev/null") == "some notes"; }, 1s);
    }, 30s));
    pressKeys({XK_Control_L, XK_End});

    record();
    ASSERT_TRUE(waitUntil([&] { return noticeTitled("Text may not have been pasted").has_value(); }, 60s))
        << programLog();
    EXPECT_EQ(clipboardText(), test::scriptedModelText()) << programLog();
    // The user copies everything in the editor.
    std::string copied;
    ASSERT_TRUE(waitUntil([&] {
        pressKeys({XK_Control_L, XK_a});
        copied = run("xclip -selection primary -o 2>/dev/null");
        return copied.find(test::scriptedModelText()) != std::string::npos;
    }, 30s)) << copied << "\n" << programLog();
    pressKeys({XK_Control_L, XK_c});
    ASSERT_TRUE(waitUntil([&] { return clipboardText() == copied; }, 20s)) << clipboardText();
    pressKeys({XK_Control_L, XK_End});

    // The next dictation finds the user's copy: it reads it as the clipboard's earlier content.
    EXPECT_EQ(clipboardText(), copied);
    record();
    ASSERT_TRUE(waitForLog("Dictation timing", 2, 60s)) << programLog();
    ASSERT_TRUE(waitUntil([&] { return notices().size() == 2; }, 60s)) << programLog();
}

// The same in Chromium without its accessibility tree: the context's copy chord goes into the
// page (nothing selected, nothing copied), and the user copies the text area's words right after
// the dictation.
TEST_F(WordsKeptTest, ACopyTheUserMakesInChromiumRightAfterADictationStays) {
    ZD_REQUIRE_SERVICE(!run("command -v chromium").empty(), "chromium");
    ZD_REQUIRE_SERVICE(!run("command -v xdotool").empty(), "xdotool");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    copyWithATool("what the user copied");
    const std::string page =
        "data:text/html,<title>ready</title><textarea autofocus oninput=\"document.title=this.value\"></textarea>";
    DesktopProgram browser(test::chromiumShowing(page, home.path() / "chromium", false), home.path() / "chromium.log");
    ASSERT_TRUE(browser.waitForWindow("^ready$")) << browser.log();
    ASSERT_TRUE(browser.focusAndPressUntil({XK_x}, [&] { return browser.title().starts_with("x"); })) << browser.title();
    const std::string before = browser.title();

    record();
    ASSERT_TRUE(waitUntil([&] { return browser.title() == before + test::scriptedModelText(); }, 60s))
        << browser.title() << "\n" << programLog();
    // Without its tree, nothing tells that the text arrived: it stays on the clipboard, told quietly.
    ASSERT_TRUE(waitUntil([&] { return noticeTitled("Text may not have been pasted").has_value(); }, 60s))
        << programLog();
    // The user copies everything in the text area.
    pressKeys({XK_Control_L, XK_a});
    pressKeys({XK_Control_L, XK_c});
    ASSERT_TRUE(waitUntil([&] { return clipboardText() == browser.title(); }, 20s)) << clipboardText();
    const std::string copied = clipboardText();
    pressKeys({XK_Control_L, XK_End});

    // The copy stayed; the next dictation finds it there, and is pasted and told as the first.
    EXPECT_EQ(clipboardText(), copied);
    record();
    ASSERT_TRUE(waitUntil([&] { return browser.title() == copied + test::scriptedModelText(); }, 60s))
        << browser.title() << "\n" << programLog();
    ASSERT_TRUE(waitUntil([&] { return notices().size() == 2; }, 60s)) << programLog();
}

// The program holding the clipboard stopped answering (a stopped xclip): what it held cannot be
// read, so it cannot come back after the paste. The text arrives, and the user is told why the
// earlier clipboard is gone.
TEST_F(WordsKeptTest, AClipboardOwnerThatDoesNotAnswerIsNamedToTheUser) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    const fs::path copied = home.path() / "copied.txt";
    std::ofstream(copied) << "held by a stopped program";
    DesktopProgram owner("xclip -quiet -selection clipboard -i '" + copied.string() + "'", home.path() / "xclip.log");
    ASSERT_TRUE(waitUntil([] { return clipboardText() == "held by a stopped program"; }, 30s));
    test::StoppedProgram stopped(owner.pid());
    ASSERT_TRUE(stopped.stopped());

    record();
    EXPECT_TRUE(target.waitForText(test::scriptedModelText(), 60s)) << programLog();
    ASSERT_TRUE(waitUntil([&] { return noticeTitled("Clipboard not restored").has_value(); }, 60s)) << programLog();
    EXPECT_NE(noticeTitled("Clipboard not restored")->find("did not answer"), std::string::npos);
    target.finish();
}

}  // namespace
}  // namespace zd
