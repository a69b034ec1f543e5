// The whole program under the desktop services: the real ZantiqDictation binary against the
// stand-in service, signed in, with the scripted speech model and the virtual microphone. The
// recording hotkey (Option-Space) and Escape are typed with XTEST into a text field of another
// program that has the focus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "foundation/hotkey_preset.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/app_resources.h"
#include "platform/key_event_source.h"
#include "platform/key_map.h"
#include "e2e/desktop_program.h"
#include "e2e/program_home.h"
#include "support/stopped_program.h"
#include "platform/settings.h"
#include "foundation/keychain.h"
#include "service/keychain_service.h"
#include "standin_server.h"
#include "support/session_backends.h"
#include "support/desktop_input.h"
#include "support/services.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/test_models.h"
#include "support/text_target_process.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <sndfile.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pressKeys;
using test::pressPlaces;
using test::run;
using test::waitUntil;

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

void pressEscape() { pressKeys({XK_Escape}); }

// One key pressed or let go with XTEST, as a user holding it down.
void holdKey(KeySym keysym, bool down) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// The window manager scripts/ci-services started ("openbox", "fluxbox"), or empty without one.
std::string windowManager() { return envOr("ZD_WINDOW_MANAGER", ""); }

class DictationEndToEndTest : public ::testing::Test, protected test::ProgramHome {
protected:
    void SetUp() override {
        ZD_REQUIRE_SERVICE(test::hasDisplay(), "X display");
        ZD_REQUIRE_SERVICE(test::hasPulse(), "PulseAudio");
        ZD_REQUIRE_SERVICE(test::hasSecretService(), "Secret Service");
        ZD_REQUIRE_SERVICE(test::hasAtspi(), "AT-SPI bus");
        ZD_REQUIRE_SERVICE(!run("command -v espeak-ng").empty(), "espeak-ng");
        ASSERT_TRUE(fs::exists(programPath)) << programPath;

        // A home of the program's own: configuration, settings, models.
        ASSERT_TRUE(prepareProgramHome(home.path()));
        setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    }

    void TearDown() override {
        stopProgram();
        // The notices it left on the desktop (a kept recording's never expires) would cover the
        // windows of the tests after this one.
        if (!IsSkipped()) {
            EXPECT_TRUE(test::dismissNotifications()) << run("dunstctl count displayed");
        }
        // However the program ended (SIGTERM, the tray's Quit), it leaves no prepared recording,
        // and none ever lies in the temporary folder.
        EXPECT_EQ(test::filesStartingWith(dataHome / "Zantiq Dictation", "tempRecording-"), std::vector<std::string>{});
        EXPECT_EQ(test::filesStartingWith(programTmp, "tempRecording-"), std::vector<std::string>{});
        // Whatever the dictations did (finished, failed, killed), what they left is the user's
        // alone: folders 0700, files 0600 (the models the test copied aside).
        EXPECT_EQ(modesNotPrivate(dataHome / "Zantiq Dictation"), std::vector<std::string>{});
        forgetSignedInUser();
        if (server) server->stop();
    }

    // The entries under `folder` (its models aside) whose mode is not 0700 for a folder or 0600
    // for a file, as "path mode".
    static std::vector<std::string> modesNotPrivate(const fs::path& folder) {
        std::vector<std::string> open;
        auto check = [&](const fs::path& path, bool isFolder) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) return;
            const unsigned mode = info.st_mode & 07777;
            if (mode != (isFolder ? 0700u : 0600u)) {
                char text[8];
                std::snprintf(text, sizeof text, "%04o", mode);
                open.push_back(path.string() + " " + text);
            }
        };
        std::error_code ec;
        if (!fs::exists(folder, ec)) return open;
        check(folder, true);
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == "models") {
                it.disable_recursion_pending();
                continue;
            }
            check(it->path(), it->is_directory(ec));
        }
        return open;
    }

    // Settings of a signed-in user with one language whose model is `modelFile`.
    void seed(const fs::path& modelFile, HotkeyPreset hotkey = HotkeyPreset(49, 0x80000)) {
        hotkeyChord = hotkey.keyCode() == KeyMap::keyCodeFn              ? std::vector<KeySym>{XK_Control_R}
                      : hotkey.modifiers() == KeyMap::controlFlag ? std::vector<KeySym>{XK_Control_L, XK_space}
                                                                  : std::vector<KeySym>{XK_Alt_L, XK_space};
        ASSERT_TRUE(seedSignedInUser(modelFile, hotkey));
    }

    // Speaks a sentence into the virtual microphone.
    void speak(const std::string& sentence) { speakInto(home.path(), sentence); }

    // One dictation: hotkey, speech, hotkey; then waits for `requests` completion requests and
    // for the program to have sent the paste keys of the last one.
    void dictate(int requests) {
        ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
        speak("testing the dictation from end to end");
        pressHotkey();
        ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= requests; }, 30s))
            << programLog();
        ASSERT_EQ(server->requestCount("completion_process_with_usage"), requests) << programLog();
        ASSERT_TRUE(waitForLog("Dictation timing", requests)) << programLog();
        // The program's own split of the time after the stop (tools/bench collects none here).
        std::istringstream log(programLog());
        for (std::string line; std::getline(log, line);)
            if (line.find("Dictation timing") != std::string::npos) std::cout << "[ timing   ] " << line << "\n";
    }

    void pressHotkey() {
        if (!hotkeyPlaces.empty()) pressPlaces(hotkeyPlaces);
        else pressKeys(hotkeyChord);
    }

    // A dictation whose stop the user makes with Alt+Space and keeps Alt held down past it, until
    // the program says that its keys (the paste's, or the copy's of the selection) wait for it.
    void dictateHoldingAltPastTheStop(const std::string& waiting = "the paste waits for it to be let go.") {
        ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
        speak("testing the dictation from end to end");
        holdKey(XK_Alt_L, true);
        pressKeys({XK_space});
        const bool waited = waitForLog("Alt is held down; " + waiting);
        holdKey(XK_Alt_L, false);
        ASSERT_TRUE(waited) << programLog();
    }

    // The copy the test made before the dictation is back on the clipboard. Asked while the field
    // is still open: a field closed before its late accessibility answer leaves the outcome unknown,
    // and the dictated text rightly stays on the clipboard.
    static bool waitForUsersCopy() {
        return waitUntil([] { return run("xclip -selection clipboard -o") == "what the user copied"; }, 20s);
    }

    std::string speakers() {
        return run("pactl get-sink-volume @DEFAULT_SINK@ | head -1") + " / " + run("pactl get-sink-mute @DEFAULT_SINK@");
    }

    test::TempDir home;
    std::vector<KeySym> hotkeyChord{XK_Alt_L, XK_space};
    // Where set, the hotkey is pressed by the keys' places instead (another layout than US English).
    std::vector<std::string> hotkeyPlaces;
};

TEST_F(DictationEndToEndTest, DictatedTextArrivesAndACancelledOneDoesNot) {
    if (!windowManager().empty()) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const std::string volumeBefore = speakers();
    run("printf 'what the user copied' | xclip -selection clipboard -i >/dev/null 2>&1");

    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        dictate(1);
        // The recording hotkey is grabbed: Option-Space (Alt+Space) toggles the recording and
        // types nothing into the field.
        target.waitForText(test::scriptedModelText());
        // The earlier clipboard comes back while the field is still there to tell of the text.
        EXPECT_TRUE(waitForUsersCopy()) << programLog();
        EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
    }
    EXPECT_EQ(server->lastBody("completion_process_with_usage")["mode"], "improve");
    EXPECT_EQ(speakers(), volumeBefore);

    // A dictation cancelled with Escape while it is transcribing inserts nothing.
    {
        test::TextTargetProcess target({"--widget", "text", "--text", "kept"});
        ASSERT_TRUE(target.waitUntilReady());
        ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
        speak("this one is cancelled");
        pressHotkey();
        pressEscape();
        // Done with once its recording has arrived and is thrown away.
        EXPECT_TRUE(waitForLog("Audio recorded", 2)) << programLog();
        EXPECT_TRUE(waitUntilRecordingsAreDone()) << programLog();
        EXPECT_EQ(target.finish(), "kept") << programLog();
    }
    EXPECT_EQ(server->requestCount("completion_process_with_usage"), 1);
    EXPECT_EQ(speakers(), volumeBefore);
}

TEST_F(DictationEndToEndTest, TriggerWordReachesTheServiceInCommandMode) {
    const fs::path model = home.path() / "scripted-command.bin";
    const fs::path generator = fs::path(ZD_TEST_BUILD_DIR) / "bin" / "zd-make-test-model";
    ZD_REQUIRE_SERVICE(fs::exists(generator), "zd-make-test-model");
    run("'" + generator.string() + "' scripted -o '" + model.string() + "' --text 'Zantiq write a note to the team.'");
    ASSERT_TRUE(fs::exists(model));
    seed(model, HotkeyPreset(KeyMap::keyCodeFn, 0));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    dictate(1);
    // The answer is pasted before the field goes away.
    target.waitForField([](const auto& field) { return field.edits > 0; });
    target.finish();
    EXPECT_EQ(server->lastBody("completion_process_with_usage")["mode"], "process_command") << programLog();
}

// The fn preset is the right Ctrl key tapped on its own: it toggles the recording and, being a
// modifier, types nothing. Works the same with and without a window manager.
TEST_F(DictationEndToEndTest, RightCtrlTapDictatesWithoutAStrayCharacter) {
    seed(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    dictate(1);
    target.waitForText(test::scriptedModelText());
    EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
}

// A user who lets go of the hotkey's Alt only after the stop: the paste waits for it, instead of
// sending Ctrl+Alt+V, which the field takes for nothing.
TEST_F(DictationEndToEndTest, AltHeldPastTheStopDelaysThePasteInsteadOfChangingIt) {
    if (!windowManager().empty()) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    run("printf 'what the user copied' | xclip -selection clipboard -i >/dev/null 2>&1");
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    dictateHoldingAltPastTheStop();
    EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
    EXPECT_TRUE(waitForUsersCopy()) << programLog();
    EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
}

// A layout without Latin letters (Russian on its own, switched to while the program runs) has no
// key for Ctrl+V: the paste goes out as Shift+Insert, which Qt fields paste the clipboard with.
TEST_F(DictationEndToEndTest, ACyrillicOnlyLayoutPastesWithShiftInsert) {
    if (!windowManager().empty()) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    ZD_REQUIRE_SERVICE(!run("command -v setxkbmap").empty(), "setxkbmap");
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const std::string layout = run("setxkbmap -query | awk '/^layout/ {print $2}'");
    struct Restore {
        std::string layout;
        ~Restore() { run("setxkbmap -layout '" + (layout.empty() ? std::string("us") : layout) + "'"); }
    } restore{layout};
    run("setxkbmap -layout ru");
    ASSERT_EQ(run("setxkbmap -query | awk '/^layout/ {print $2}'"), "ru");
    run("printf 'what the user copied' | xclip -selection clipboard -i >/dev/null 2>&1");
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    dictate(1);
    EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
    EXPECT_TRUE(waitForUsersCopy()) << programLog();
    EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
    EXPECT_NE(programLog().find("Shift+Insert pastes instead"), std::string::npos) << programLog();
}

// Chromium, with Alt held past the stop: the text arrives in a page's text area (the page shows
// the area's text in its title) and the earlier clipboard comes back.
TEST_F(DictationEndToEndTest, ChromiumGetsTheTextWhenAltIsHeldPastTheStop) {
    if (!windowManager().empty()) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    ZD_REQUIRE_SERVICE(!run("command -v chromium").empty(), "chromium");
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    run("printf 'what the user copied' | xclip -selection clipboard -i >/dev/null 2>&1");

    const std::string page =
        "data:text/html,<title>ready</title><textarea autofocus oninput=\"document.title=this.value\">"
        "</textarea>";
    test::DesktopProgram browser(test::chromiumShowing(page, home.path() / "chromium", true), home.path() / "chromium.log");
    // Its window (the browser's own process names it), with the page loaded.
    ASSERT_TRUE(browser.waitForWindow("^ready$")) << browser.log();
    const auto title = [&] { return browser.title(); };
    // The text area has the keyboard once a typed letter shows.
    ASSERT_TRUE(browser.focusAndPressUntil({XK_x}, [&] { return title().starts_with("x"); })) << title();
    const std::string before = title();

    dictateHoldingAltPastTheStop();
    EXPECT_TRUE(waitUntil([&] { return title() == before + test::scriptedModelText(); }, 20s))
        << title() << "\n" << programLog();
    EXPECT_TRUE(waitUntil([] { return run("xclip -selection clipboard -o") == "what the user copied"; }, 20s))
        << programLog();
    EXPECT_EQ(programLog().find("Insertion not delivered"), std::string::npos) << programLog();
}

// Selected-text mode in an application that shows nothing to the accessibility tree (mousepad
// without its bridge), with Alt held past the stop: the copy of the selection waits for Alt, where
// Ctrl+Alt+C copied nothing and the selection was dictated over as new text.
TEST_F(DictationEndToEndTest, TheCopyOfTheSelectionWaitsForAltToBeLetGo) {
    if (!windowManager().empty()) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    ZD_REQUIRE_SERVICE(!run("command -v mousepad").empty(), "mousepad");
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const fs::path file = home.path() / "notes.txt";
    std::ofstream(file) << "old words stay";
    test::DesktopProgram editor("env NO_AT_BRIDGE=1 mousepad '" + file.string() + "'", home.path() / "mousepad.log");
    ASSERT_TRUE(editor.waitForWindow("notes", 30s)) << editor.log();
    // Everything selected: the editor offers it as the primary selection.
    ASSERT_TRUE(editor.focusAndPressUntil({XK_Control_L, XK_a},
                                          [] { return run("xclip -selection primary -o") == "old words stay"; }));

    dictateHoldingAltPastTheStop("the copy waits for it to be let go.");
    // The stand-in counts a request before it has read its body.
    ASSERT_TRUE(waitUntil([&] { return !server->lastBody("completion_process_with_usage").is_null(); }, 30s))
        << programLog();
    const auto body = server->lastBody("completion_process_with_usage");
    EXPECT_EQ(body["mode"], "process_selected_text") << programLog();
    EXPECT_EQ(body["input_text"], "old words stay") << programLog();
    EXPECT_TRUE(waitForLog("Dictation timing")) << programLog();
}

// Under openbox and fluxbox, whose default bindings make Alt+Space the window menu: the program's grab is
// refused, it says so and keeps listening, and the hotkey step would learn it from the same
// refusal. The menu that each press opens holds the keyboard: the Escape that closes it cancels
// nothing, and the paste waits for the keyboard instead of going into the menu.
TEST_F(DictationEndToEndTest, HotkeyTheWindowManagerKeepsIsReportedAndNoTextIsLost) {
    if (windowManager().empty()) GTEST_SKIP() << "needs a window manager (scripts/ci-services --wm openbox)";
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The hotkey is registered once the start-up is done, which a loaded machine may delay.
    EXPECT_TRUE(waitForLog("The desktop uses Alt + Space itself; the hotkey is only listened to.")) << programLog();
    auto probe = test::sessionBackends().makeKeyEventSource();
    ASSERT_TRUE(probe->start([](const KeyEvent&) {}, [] {}));
    EXPECT_EQ(probe->grabKey(KeyMap::keyCodeSpace, KeyMap::optionFlag), KeyEventSource::Grab::takenByDesktop);
    probe->stop();

    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    // Starts the recording, and opens the window menu.
    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    speak("testing the dictation from end to end");
    pressHotkey();  // stops it; the menu stays open
    waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 1; }, 30s);
    ASSERT_EQ(server->requestCount("completion_process_with_usage"), 1) << programLog();
    ASSERT_TRUE(waitForLog("Another window holds the keyboard; the paste waits for it.")) << programLog();
    pressEscape();  // closes the menu
    target.waitForText(test::scriptedModelText());
    EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
}

TEST_F(DictationEndToEndTest, SelectionIsReplacedInSelectedTextMode) {
    // Control-Space: unlike Option-Space it types nothing over the selection in the field.
    seed(test::testModelPath("scripted.bin"), HotkeyPreset(49, 0x40000));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::TextTargetProcess target({"--widget", "text", "--text", "old words stay", "--select", "0:9"});
    ASSERT_TRUE(target.waitUntilReady());
    dictate(1);
    // The paste leaves the text as it was: what tells that it arrived is the field's edit.
    EXPECT_TRUE(target.waitForField([](const auto& field) { return field.edits > 0; })) << programLog();
    const std::string text = target.finish();
    const auto body = server->lastBody("completion_process_with_usage");
    EXPECT_EQ(body["mode"], "process_selected_text") << programLog();
    EXPECT_EQ(body["input_text"], "old words");
    EXPECT_EQ(body["instructions"], test::scriptedModelText());
    // The stand-in answers with the selected text itself: pasted over the selection it leaves the
    // field as it was, where a paste beside the selection would have doubled it.
    EXPECT_EQ(text, "old words stay") << programLog();
}

}  // namespace
}  // namespace zd

namespace zd {
namespace {

// The tray icon is embedded in the CI tray host; its menu's last entry quits the program.
TEST_F(DictationEndToEndTest, QuitFromTheTrayMenuEndsTheProgram) {
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    int status = -1;
    // From no selection, Up selects the last entry: "Quit".
    const bool quit = test::pickFromTrayMenu(pid, "Up Return", [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (quit) pid = -1;
    ASSERT_TRUE(quit) << "the program is still running\n" << programLog();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zd

namespace zd {
namespace {

// The exact per-channel volume and mute of the default speakers and microphone.
std::string exactVolumes() {
    return run("pactl get-sink-volume @DEFAULT_SINK@ | head -1") + run("pactl get-sink-mute @DEFAULT_SINK@") +
           run("pactl get-source-volume @DEFAULT_SOURCE@ | head -1") + run("pactl get-source-mute @DEFAULT_SOURCE@");
}

// A run killed in the middle of a recording (SIGKILL, as the OOM killer or a power loss would end
// it) leaves the speakers silenced and the microphone raised; the next start puts both back
// exactly, channel by channel.
// A volumes journal damaged on disk (a member of another type), or far past anything this program
// writes (200,000 entries), neither stops the start nor holds up the next dictation: the damage is
// logged in one line and the journal cleared, or set aside unread.
struct DamagedJournal {
    const char* name;
    std::string (*text)();
    const char* logged;
    bool setAside;
};

void PrintTo(const DamagedJournal& row, std::ostream* os) { *os << row.name; }

class DamagedJournalTest : public DictationEndToEndTest, public ::testing::WithParamInterface<DamagedJournal> {};

TEST_P(DamagedJournalTest, StopsNeitherTheStartNorADictation) {
    seed(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0));
    const fs::path journal = home.path() / "state" / AppResources::kApplicationId / "volumes-to-restore.json";
    fs::create_directories(journal.parent_path());
    std::ofstream(journal) << GetParam().text();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    EXPECT_TRUE(waitForLog(GetParam().logged)) << programLog();
    // One line, not one per entry.
    std::istringstream log(programLog());
    int restoreLines = 0;
    for (std::string line; std::getline(log, line);) restoreLines += line.find("Volumes to restore") != std::string::npos;
    EXPECT_EQ(restoreLines, 1) << programLog();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(fs::exists(fs::path(journal) += ".set-aside"), GetParam().setAside);
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    dictate(1);
    target.waitForText(test::scriptedModelText());
    EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
}

INSTANTIATE_TEST_SUITE_P(
    Journals, DamagedJournalTest,
    ::testing::Values(DamagedJournal{"MemberOfAnotherType", [] { return std::string(R"({"devices":[{"kind":1}]})"); },
                                     "ignored, device entry 1 is damaged", false},
                      DamagedJournal{"TwoHundredThousandEntries",
                                     [] {
                                         std::string text = R"({"pid":1,"devices":[)";
                                         for (int i = 0; i < 200000; ++i)
                                             text += std::string(i ? "," : "") + R"({"kind":"sink","name":"gone-)" +
                                                     std::to_string(i) + R"(","volume":[65536],"muted":false,"applied":[0]})";
                                         return text + "]}";
                                     },
                                     "more than this program writes; set aside as", true}),
    [](const ::testing::TestParamInfo<DamagedJournal>& info) { return std::string(info.param.name); });

TEST_F(DictationEndToEndTest, VolumesOfARunKilledDuringARecordingComeBackAtTheNextStart) {
    test::PulseStateLock lock;
    seed(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0));
    const std::string source = envOr("ZD_VMIC_SOURCE", "vmic");
    const std::string defaultSource = run("pactl get-default-source");
    run("pactl set-default-source " + source);
    run("pactl set-sink-mute @DEFAULT_SINK@ 0");
    run("pactl set-sink-volume @DEFAULT_SINK@ 43% 61%");
    run("pactl set-source-volume " + source + " 37% 52%");
    const std::string volumes = exactVolumes();

    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    EXPECT_TRUE(waitUntil([&] { return exactVolumes() != volumes; }, 30s)) << programLog();
    // Killed only once speech has reached the temporary recording: a file that is still the bare
    // header holds nothing to keep, and rightly is not.
    speak("kept after the program is killed");
    EXPECT_TRUE(waitUntil([&] {
        return std::ranges::any_of(temporaryRecordings(), [](const auto& file) { return file.second > 44 + 16000; });
    }, 20s)) << programLog();
    test::endProcess(std::exchange(pid, -1), 0ms);  // killed, as a crash would end it
    ASSERT_NE(exactVolumes(), volumes) << "the recording changed no volume";

    ASSERT_NO_FATAL_FAILURE(startProgram());
    EXPECT_TRUE(waitUntil([&] { return exactVolumes() == volumes; }, 30s)) << exactVolumes() << programLog();
    EXPECT_EQ(exactVolumes(), volumes);
    EXPECT_FALSE(fs::exists(home.path() / "state" / AppResources::kApplicationId / "volumes-to-restore.json"));
    // The killed run's recording, its header never finished, is repaired and kept.
    const fs::path failed = dataHome / "Zantiq Dictation" / "failed-recordings";
    EXPECT_TRUE(waitUntil([&] { return !test::filesStartingWith(failed, "failed-recording_").empty(); }, 30s))
        << programLog();
    target.finish();
    stopProgram();
    run("pactl set-sink-volume @DEFAULT_SINK@ 100%");
    run("pactl set-source-volume " + source + " 100%");
    if (!defaultSource.empty()) run("pactl set-default-source " + defaultSource);
}

}  // namespace
}  // namespace zd

namespace zd {
namespace {

// The benchmarks' heartbeat on the main loop leaves the program's end as it is: --quit ends it.
TEST_F(DictationEndToEndTest, QuitEndsTheProgramWithTheMainThreadWatchOn) {
    seed(test::testModelPath("scripted.bin"));
    const fs::path watch = home.path() / "main-thread.watch";
    setenv("ZD_MAIN_THREAD_WATCH", watch.c_str(), 1);
    startProgram();
    unsetenv("ZD_MAIN_THREAD_WATCH");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(stopProgram()) << "--quit did not end the program\n" << programLog();
    EXPECT_TRUE(fs::exists(watch));
}

// A program ended with SIGTERM in the middle of a recording finishes the file and keeps it among
// the failed recordings, a WAV any player opens.
TEST_F(DictationEndToEndTest, ARecordingInProgressIsKeptWhenTheProgramIsTerminated) {
    test::PulseStateLock lock;
    seed(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0));
    run("pactl set-sink-volume @DEFAULT_SINK@ 50%");
    const std::string before = run("pactl get-sink-volume @DEFAULT_SINK@ | head -1");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    EXPECT_TRUE(waitUntil([&] { return run("pactl get-sink-volume @DEFAULT_SINK@ | head -1") != before; }, 30s))
        << programLog();
    speak("kept when the program ends");
    terminateProgram();
    target.finish();
    const fs::path failed = dataHome / "Zantiq Dictation" / "failed-recordings";
    const auto kept = test::filesStartingWith(failed, "failed-recording_");
    ASSERT_EQ(kept.size(), 1u) << programLog();
    SF_INFO info{};
    SNDFILE* file = sf_open((failed / kept[0]).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_GT(info.frames, 0);
    EXPECT_EQ(run("pactl get-sink-volume @DEFAULT_SINK@ | head -1"), before);
    run("pactl set-sink-volume @DEFAULT_SINK@ 100%");
}

}  // namespace
}  // namespace zd

namespace zd {
namespace {

// However the program ends at each step of a dictation's road, nothing the user said is lost and
// nothing crashes: the next start keeps the audio and any text there was among the failed
// recordings and tells the user once, naming both files.
enum class ProgramEnd { quit, trayQuit, terminated, killed };
enum class RoadStep { recording, transcription, completion };

struct EndAtStep {
    ProgramEnd end;
    RoadStep step;
};

std::string describe(const ::testing::TestParamInfo<EndAtStep>& info) {
    static const char* const ends[] = {"Quit", "TrayQuit", "Sigterm", "Sigkill"};
    static const char* const steps[] = {"Recording", "Transcription", "Completion"};
    return std::string(ends[static_cast<int>(info.param.end)]) + "During" + steps[static_cast<int>(info.param.step)];
}

class ProgramEndTest : public DictationEndToEndTest, public ::testing::WithParamInterface<EndAtStep> {
protected:
    // A scripted model whose recognition still runs seconds after it began: wide enough, and with
    // a long text to decode.
    fs::path slowModel() {
        const fs::path model = home.path() / "slow-scripted.bin";
        const fs::path generator = fs::path(ZD_TEST_BUILD_DIR) / "bin" / "zd-make-test-model";
        std::string text;
        for (int i = 0; i < 12; ++i) text += (i ? " " : "") + std::string("Every word of this sentence is kept when the program ends.");
        run("'" + generator.string() + "' scripted -o '" + model.string() + "' --state 768 --heads 12 --layers 6 --text '" +
            text + "'");
        return model;
    }

    // How the program's process ended, once it has.
    int endProgram(ProgramEnd end) {
        int status = -1;
        bool reaped = false;
        auto ended = [&] { return reaped || (reaped = ::waitpid(pid, &status, WNOHANG) == pid); };
        switch (end) {
            case ProgramEnd::quit: run("'" + programPath.string() + "' --quit"); break;
            case ProgramEnd::trayQuit: EXPECT_TRUE(test::pickFromTrayMenu(pid, "Up Return", ended)); break;
            case ProgramEnd::terminated: ::kill(pid, SIGTERM); break;
            case ProgramEnd::killed: ::kill(pid, SIGKILL); break;
        }
        if (!waitUntil(ended, 60s)) {
            ADD_FAILURE() << "the program did not end\n" << programLog();
            return -1;
        }
        pid = -1;
        return status;
    }
};

TEST_P(ProgramEndTest, WhatTheDictationHasIsKeptAndToldOnceAtTheNextStart) {
    if (!windowManager().empty()) GTEST_SKIP() << "runs once, without a window manager";
    const auto [end, step] = GetParam();
    test::PulseStateLock lock;
    run("pactl set-sink-volume @DEFAULT_SINK@ 100%");
    seed(step == RoadStep::transcription ? slowModel() : test::testModelPath("scripted.bin"),
         HotkeyPreset(KeyMap::keyCodeFn, 0));
    // The completion request is answered late enough for the end to come while it is awaited.
    if (step == RoadStep::completion) server->setFault("completion_process_with_usage", {"slow", 1, 8000});
    ASSERT_NO_FATAL_FAILURE(startProgram());
    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        // The hotkey is registered once the start-up is done, which a loaded machine may delay.
        // The largest recording the program has open, 0 while there is none.
        auto recorded = [&] {
            std::uintmax_t largest = 0;
            for (const auto& [path, size] : temporaryRecordings()) largest = std::max(largest, size);
            return largest;
        };
        for (int attempt = 0; attempt < 4 && recorded() <= 44; ++attempt) {
            pressHotkey();
            waitUntil([&] { return recorded() > 44; }, 5s);
        }
        speak("nothing of this is lost");
        ASSERT_TRUE(waitUntil([&] { return recorded() > 44 + 16000; }, 20s)) << programLog();
        if (step != RoadStep::recording) pressHotkey();
        if (step == RoadStep::transcription) {
            ASSERT_TRUE(waitForLog("Transcription threads:")) << programLog();
        }
        if (step == RoadStep::completion) {
            ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 1; }, 60s))
                << programLog();
        }
        const int status = endProgram(end);
        switch (end) {
            case ProgramEnd::quit:
            case ProgramEnd::trayQuit:
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << programLog();
                break;
            case ProgramEnd::terminated:
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << "\n" << programLog();
                break;
            case ProgramEnd::killed:
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
                break;
        }
        target.finish();
    }
    // The text exists once the transcription is done.
    const bool hadText = step == RoadStep::completion;
    std::string transcribed;  // "N bytes": the log holds the text's size, not its words
    // A quit, or a terminating signal, stops the recognition in the middle instead of tearing the
    // program down under it.
    if (step == RoadStep::transcription && end != ProgramEnd::killed) {
        EXPECT_NE(programLog().find("Transcription stopped: the program is ending"), std::string::npos) << programLog();
    }
    {
        std::istringstream log(programLog());
        for (std::string line; std::getline(log, line);)
            if (const auto at = line.find("Transcription: "); at != std::string::npos) transcribed = line.substr(at + 15);
    }
    EXPECT_EQ(transcribed.empty(), !hadText) << programLog();

    server->clearFaults();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const fs::path failed = dataHome / "Zantiq Dictation" / "failed-recordings";
    auto noticesTold = [&] {
        std::vector<std::string> notices;
        std::istringstream log(programLog());
        for (std::string line; std::getline(log, line);)
            if (line.find("Notification: Dictation kept") != std::string::npos ||
                line.find("Notification: Unfinished recording kept") != std::string::npos)
                notices.push_back(line);
        return notices;
    };
    EXPECT_TRUE(waitUntil([&] { return !noticesTold().empty(); }, 30s)) << programLog();
    stopProgram();

    auto kept = test::filesStartingWith(failed, "failed-recording_");
    ASSERT_EQ(kept.size(), hadText ? 2u : 1u) << programLog();
    const auto wav = std::find_if(kept.begin(), kept.end(), [](const std::string& name) { return name.ends_with(".wav"); });
    ASSERT_NE(wav, kept.end());
    const fs::path audio = failed / *wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(audio.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_GT(info.frames, 0);
    const fs::path text = fs::path(audio).replace_extension(".txt");
    if (hadText) {
        std::ifstream in(text);
        const std::string kept(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(std::to_string(kept.size() - 1) + " bytes", transcribed);
        EXPECT_TRUE(kept.ends_with("\n"));
    }
    // Nothing stays behind where the recording was made or handed over.
    EXPECT_EQ(test::filesStartingWith(dataHome / "Zantiq Dictation", "recording_"), std::vector<std::string>{});
    // Told once, naming both files.
    const auto notices = noticesTold();
    ASSERT_EQ(notices.size(), 1u) << programLog();
    EXPECT_NE(notices[0].find(audio.string()), std::string::npos) << notices[0];
    EXPECT_EQ(notices[0].find(text.string()) != std::string::npos, hadText) << notices[0];
}

INSTANTIATE_TEST_SUITE_P(
    EndsAndSteps, ProgramEndTest,
    ::testing::ValuesIn([] {
        std::vector<EndAtStep> cases;
        for (auto end : {ProgramEnd::quit, ProgramEnd::trayQuit, ProgramEnd::terminated, ProgramEnd::killed})
            for (auto step : {RoadStep::recording, RoadStep::transcription, RoadStep::completion})
                cases.push_back({end, step});
        return cases;
    }()),
    describe);

}  // namespace
}  // namespace zd

namespace zd {
namespace {

// The lines of the program's log holding `words`.
int countLines(const std::string& log, const std::string& words) {
    std::istringstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(words) != std::string::npos;
    return count;
}

int countOf(const std::string& text, const std::string& words) {
    int count = 0;
    for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + words.size())) ++count;
    return count;
}

// A terminating signal at rest (the session's end, Ctrl+C in a terminal, the terminal closed) ends
// the run as a quit does, through the main loop, and the process then ends with that signal.
TEST_F(DictationEndToEndTest, ATerminatingSignalEndsTheRunInOrderThenTheProcessWithIt) {
    seed(test::testModelPath("scripted.bin"));
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signo));
        // The program leaves a signal it was started with ignored alone (a job started in the
        // background of a shell ignores SIGINT): it is started with the default action.
        struct sigaction given {};
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ASSERT_EQ(::sigaction(signo, &byDefault, &given), 0);
        startProgram();
        ::sigaction(signo, &given, nullptr);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(::kill(pid, signo), 0);
        int status = -1;
        ASSERT_TRUE(waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) << programLog();
        pid = -1;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << test::describeStatus(status) << "\n"
                                                                       << programLog();
        EXPECT_EQ(countLines(programLog(), "Ending the program on SIG" + std::string(sigabbrev_np(signo))), 1)
            << programLog();
    }
}

// A main thread that never comes back (stopped here like a debugger stops it) does not hold the
// end: SIGTERM still ends the process, with SIGTERM, once the orderly end's limit has passed.
TEST_F(DictationEndToEndTest, ATerminatingSignalEndsTheProcessWhenTheMainThreadIsFrozen) {
#if defined(ZD_SANITIZER_BUILD) && defined(__SANITIZE_ADDRESS__)
    // The leak check before the signal stops every thread with ptrace to read its stack; the one
    // this row holds cannot be, and what only it holds looks leaked.
    GTEST_SKIP() << "LeakSanitizer cannot read the stack of a thread another tracer holds";
#endif
    seed(test::testModelPath("scripted.bin"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::StoppedThread mainThread(pid, pid);
    ASSERT_TRUE(mainThread.stopped()) << "cannot stop the program's main thread";
    const pid_t program = std::exchange(pid, -1);
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    const int status = mainThread.waitForTheProcessToEnd(90s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << test::describeStatus(status) << "\n"
                                                                       << programLog();
    // The request never reached the main loop.
    EXPECT_EQ(countLines(programLog(), "Ending the program on SIGTERM"), 0) << programLog();
}

class StoppedApplicationTest : public DictationEndToEndTest {
protected:
    void TearDown() override {
        // Running again, then ended, before the program that dictated into it ends.
        stopped.reset();
        application.reset();
        DictationEndToEndTest::TearDown();
    }
    // The program with the scripted model and the right Ctrl key as its hotkey, and the text
    // field's program it dictates into, ready.
    void startWithAnApplication() {
        seed(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        application = std::make_unique<test::TextTargetProcess>(std::vector<std::string>{"--widget", "text"});
        ASSERT_TRUE(application->waitUntilReady());
    }
    // The same with the application stopped (SIGSTOP) until `stopped` lets it go on.
    void startWithAStoppedApplication() {
        ASSERT_NO_FATAL_FAILURE(startWithAnApplication());
        stopped.emplace(application->pid());
        ASSERT_TRUE(stopped->stopped());
    }
    // Waits until every one of `dictations` dictations was delivered into the field or told as
    // not delivered, the field's program running again.
    void expectEveryDictationDeliveredOrTold(test::TextTargetProcess& target, int dictations) {
        auto outcomes = [&] {
            const auto field = target.field();
            const int delivered = field ? countOf(field->text, test::scriptedModelText()) : 0;
            // Told: not delivered, or not known to have arrived (kept among the failed recordings).
            return delivered + countLines(programLog(), "Insertion not delivered") +
                   countLines(programLog(), "Insertion not confirmed");
        };
        EXPECT_TRUE(waitUntil([&] { return outcomes() >= dictations; }, 60s)) << programLog();
        EXPECT_EQ(countLines(programLog(), "Nothing to insert"), 0) << programLog();
        EXPECT_EQ(countLines(programLog(), "Dictation timing"), dictations) << programLog();
    }

    std::unique_ptr<test::TextTargetProcess> application;
    std::optional<test::StoppedProgram> stopped;
};

// The focused application stops right after the stop key (a debugger, a frozen program): the
// context read of the completion gives up on it, and a hotkey pressed meanwhile starts its
// recording at once, while the application is still stopped. Both dictations reach the service
// with their words, and each is delivered or told once the application runs again.
TEST_F(StoppedApplicationTest, AHotkeyPressedWhileTheFocusedApplicationIsStoppedRecordsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startWithAnApplication());

    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    speak("the first dictation before the application stops");
    pressHotkey();
    stopped.emplace(application->pid());
    ASSERT_TRUE(stopped->stopped());

    // The first dictation's completion goes on without the context it could not read.
    ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 1; }, 60s))
        << programLog();
    // The second recording starts while the application is still stopped.
    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    EXPECT_TRUE(stopped->stopped());
    speak("the second dictation while the application is stopped");
    pressHotkey();
    ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 2; }, 60s))
        << programLog();
    EXPECT_EQ(countLines(programLog(), "Transcription: "), 2) << programLog();
    EXPECT_GT(countLines(programLog(), "Accessibility: "), 0) << "nobody said what was not answered\n" << programLog();

    stopped->resume();
    expectEveryDictationDeliveredOrTold(*application, 2);
    application->finish();
}

// The focused application is stopped before the hotkey is pressed: the recording starts, the
// dictation reaches the service without context, and its text is delivered or told once the
// application runs again.
TEST_F(StoppedApplicationTest, AnApplicationStoppedBeforeThePressDoesNotHoldTheDictation) {
    ASSERT_NO_FATAL_FAILURE(startWithAStoppedApplication());

    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    speak("a dictation into a stopped application");
    pressHotkey();
    ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 1; }, 60s))
        << programLog();
    EXPECT_TRUE(stopped->stopped());

    stopped->resume();
    expectEveryDictationDeliveredOrTold(*application, 1);
    application->finish();
}

// The program is asked to quit while the focused application, stopped, holds a question of the
// accessibility thread: the program ends by itself with status 0 (no abort inside the libraries
// at exit, no leak in a sanitizer build), the question given up rather than left inside libatspi
// while the process ends.
TEST_F(StoppedApplicationTest, AQuitWhileAnAccessibilityQuestionIsInFlightEndsCleanly) {
    ASSERT_NO_FATAL_FAILURE(startWithAStoppedApplication());

    // The recording's start asks the focused application whether it has an active window; the
    // stopped one keeps the question for libatspi's limit (a second), and the quit comes meanwhile.
    pressHotkey();
    ASSERT_TRUE(waitForLog("Recording started")) << programLog();
    EXPECT_TRUE(quitNow()) << "the quit did not end the program\n" << programLog();
    stopped->resume();
    const std::string log = programLog();
    const auto quit = log.find("Launch request: --quit");
    const auto givenUp = log.find("did not answer whether it has an active window");
    EXPECT_TRUE(quit != std::string::npos && (givenUp == std::string::npos || quit < givenUp))
        << "the question was not in flight at the quit\n" << log;
    application->finish();
}

// The accessibility bus of the private services (its launcher and the bus it runs) is stopped
// while the program starts and the first dictation runs: the program gets ready, the hotkey starts
// the recording at once, and the dictation reaches the service without context; its text arrives
// once the bus runs again.
TEST_F(StoppedApplicationTest, AnAccessibilityBusSlowToAnswerAtStartHoldsNothing) {
    seed(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0));
    // The process that owns org.a11y.Bus on this session bus, and the bus daemon it runs.
    const std::string launcher = run(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus | awk '/uint32/ {print $2}'");
    ZD_REQUIRE_SERVICE(!launcher.empty(), "the accessibility bus launcher");
    const std::string daemon = run("pgrep -P " + launcher + " dbus-daemon | head -1");
    // The field's program joins the accessibility bus before it stops.
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    test::StoppedProgram stoppedLauncher(std::stoi(launcher));
    std::optional<test::StoppedProgram> stoppedBus;
    if (!daemon.empty()) stoppedBus.emplace(std::stoi(daemon));
    ASSERT_TRUE(stoppedLauncher.stopped());

    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    speak("a dictation while the accessibility bus is stopped");
    pressHotkey();
    ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 1; }, 60s))
        << programLog();
    EXPECT_TRUE(stoppedLauncher.stopped());

    if (stoppedBus) stoppedBus->resume();
    stoppedLauncher.resume();
    expectEveryDictationDeliveredOrTold(target, 1);
    target.finish();
}

// Another program takes the clipboard and stops answering (a stopped X client): a dictation still
// records and pastes, the program says that the earlier content could not be read, and leaves the
// clipboard's owner alone rather than putting back an empty clipboard.
TEST_F(StoppedApplicationTest, AClipboardOwnerThatNeverAnswersCostsOnlyADeadline) {
    ZD_REQUIRE_SERVICE(!run("command -v xclip").empty(), "xclip");
    ASSERT_NO_FATAL_FAILURE(startWithAnApplication());

    // xclip holds the clipboard in the foreground (-quiet) until another program takes it.
    const fs::path copied = home.path() / "copied.txt";
    std::ofstream(copied) << "held by a stopped program";
    test::DesktopProgram ownerProgram("xclip -quiet -selection clipboard -i '" + copied.string() + "'", "/dev/null");
    const pid_t owner = ownerProgram.pid();
    ASSERT_TRUE(waitUntil([] { return run("xclip -selection clipboard -o") == "held by a stopped program"; }, 30s));
    test::StoppedProgram stoppedOwner(owner);
    ASSERT_TRUE(stoppedOwner.stopped());

    ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
    speak("a dictation while the clipboard's owner is stopped");
    pressHotkey();
    EXPECT_TRUE(application->waitForText(test::scriptedModelText(), 60s)) << programLog();
    EXPECT_TRUE(waitForLog("earlier content could not be read")) << programLog();
    EXPECT_GT(countLines(programLog(), "Clipboard: the owner of the clipboard"), 0) << programLog();
    application->finish();
}

// The sound server stopped at the hotkey (SIGSTOP) until the program says, 2 s on, that it waits
// for the microphone: the program stays responsive, and the words spoken once the server runs
// again are recorded, transcribed and pasted.
TEST_F(DictationEndToEndTest, WordsSpokenOnceTheSoundServerIsBackArePasted) {
    const pid_t soundServer = test::soundServerPid();
    ZD_REQUIRE_SERVICE(soundServer > 0, "the CI services' own PulseAudio");
    seed(test::testModelPath("scripted.bin"), HotkeyPreset(KeyMap::keyCodeFn, 0));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    test::TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    {
        test::StoppedProgram stopped(soundServer);
        ASSERT_TRUE(stopped.stopped());
        pressHotkey();
        ASSERT_TRUE(waitForLog("The microphone has delivered no sound since the hotkey; waiting for it.", 1, 30s))
            << programLog();
    }
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [path, size] : temporaryRecordings())
            if (size > 44) return true;
        return false;
    }, 30s)) << programLog();
    speak("testing the dictation from end to end");
    pressHotkey();
    EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
    EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
    EXPECT_EQ(programLog().find("Nothing was recorded"), std::string::npos) << programLog();
}

// Started under a layout whose space bar types no space (Tibetan's types a tsheg) and switched to
// US English while it runs: Left Alt and the space bar start a dictation under both layouts and
// type nothing into the field.
TEST_F(DictationEndToEndTest, TheHotkeyIsTheSameKeysBeforeAndAfterALayoutSwitch) {
    if (!windowManager().empty()) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    ZD_REQUIRE_SERVICE(!run("command -v setxkbmap").empty(), "setxkbmap");
    const std::string layout = run("setxkbmap -query | awk '/^layout/ {print $2}'");
    struct Restore {
        std::string layout;
        ~Restore() { run("setxkbmap -layout '" + (layout.empty() ? std::string("us") : layout) + "'"); }
    } restore{layout};
    run("setxkbmap -layout bt");
    ASSERT_EQ(run("setxkbmap -query | awk '/^layout/ {print $2}'"), "bt");
    seed(test::testModelPath("scripted.bin"));
    hotkeyPlaces = {"LALT", "SPCE"};
    ASSERT_NO_FATAL_FAILURE(startProgram());
    EXPECT_NE(programLog().find("Ready to dictate: the hotkeys are registered."), std::string::npos) << programLog();
    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        dictate(1);
        EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
        EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
    }
    run("setxkbmap -layout us");
    ASSERT_TRUE(waitForLog("The keyboard layout changed")) << programLog();
    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        dictate(2);
        EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
        EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
    }
}

// Locks the keyboard's group, as a desktop's layout switch does; the server has it on return.
bool lockKeyboardGroup(unsigned group) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XkbStateRec state{};
    const bool locked = XkbLockGroup(display, XkbUseCoreKbd, group) &&
                        XkbGetState(display, XkbUseCoreKbd, &state) == Success &&
                        static_cast<unsigned>(state.locked_group) == group;
    XCloseDisplay(display);
    return locked;
}

// Two layouts switched by group (US English and Russian): the paste is decided from the group in
// use when the dictation ends. With the US group Ctrl+V pastes; once the Russian group is switched
// to while the program runs, which has no V, Shift+Insert does, and the text arrives both times.
TEST_F(DictationEndToEndTest, ThePasteFollowsTheKeyboardGroupInUse) {
    if (!windowManager().empty()) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    ZD_REQUIRE_SERVICE(!run("command -v setxkbmap").empty(), "setxkbmap");
    const std::string layout = run("setxkbmap -query | awk '/^layout/ {print $2}'");
    struct Restore {
        std::string layout;
        ~Restore() {
            lockKeyboardGroup(0);
            run("setxkbmap -layout '" + (layout.empty() ? std::string("us") : layout) + "'");
        }
    } restore{layout};
    run("setxkbmap -layout us,ru");
    ASSERT_EQ(run("setxkbmap -query | awk '/^layout/ {print $2}'"), "us,ru");
    ASSERT_TRUE(lockKeyboardGroup(0));
    seed(test::testModelPath("scripted.bin"));
    hotkeyPlaces = {"LALT", "SPCE"};
    ASSERT_NO_FATAL_FAILURE(startProgram());
    run("printf 'what the user copied' | xclip -selection clipboard -i >/dev/null 2>&1");
    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        dictate(1);
        EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
        EXPECT_TRUE(waitForUsersCopy()) << programLog();
        EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
    }
    EXPECT_EQ(programLog().find("Shift+Insert pastes instead"), std::string::npos) << programLog();

    const int changes = countLines(programLog(), "The keyboard layout changed");
    ASSERT_TRUE(lockKeyboardGroup(1));
    ASSERT_TRUE(waitUntil([&] { return countLines(programLog(), "The keyboard layout changed") > changes; }, 30s))
        << programLog();
    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        dictate(2);
        EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << programLog();
        EXPECT_TRUE(waitForUsersCopy()) << programLog();
        EXPECT_EQ(target.finish(), test::scriptedModelText()) << programLog();
    }
    EXPECT_NE(programLog().find("Shift+Insert pastes instead"), std::string::npos) << programLog();
}

}  // namespace
}  // namespace zd
