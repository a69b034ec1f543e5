// The Linux backends and the whole program in a Wayland session: sway's headless backend with
// Xwayland (scripts/ci-services --session sway), and the backends under GNOME's compositor
// (--session gnome); each suite skips itself in the other session. The clipboard is read back with wl-paste, the
// focus with sway's tree, and text arrives in a native Wayland Qt field (zd-text-target with
// QT_QPA_PLATFORM=wayland) and in an Xwayland one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "foundation/hotkey_preset.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/bundle.h"
#include "platform/desktop_session.h"
#include "platform/key_event_source.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/xtest_key_poster.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "service/keychain_service.h"
#include "standin_server.h"
#include "support/desktop_input.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/test_models.h"
#include "support/text_target_process.h"

extern char** environ;

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run;
using test::waitUntil;

bool inSwaySession() { return std::getenv("SWAYSOCK") && std::getenv("WAYLAND_DISPLAY"); }

std::string clipboard(const std::string& options = "") { return run("wl-paste -n " + options + " 2>/dev/null"); }

// The focused window in sway's tree: its app_id (or X11 class) and name; empty when none.
std::string focusedWindow() {
    auto tree = nlohmann::json::parse(run("swaymsg -t get_tree"), nullptr, false);
    std::string found;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (!node.is_object()) return;
        if (node.value("focused", false) && node.contains("pid")) {
            std::string id = node["app_id"].is_string() ? node["app_id"].get<std::string>() : "";
            if (id.empty() && node.contains("window_properties"))
                id = node["window_properties"].value("class", "");
            found = id + " " + node.value("name", "");
        }
        for (const char* key : {"nodes", "floating_nodes"})
            if (node.contains(key))
                for (const auto& child : node[key]) walk(child);
    };
    walk(tree);
    return found;
}

// Runs zd-text-target as a native Wayland program (or on Xwayland).
std::unique_ptr<test::TextTargetProcess> textTarget(bool wayland, std::vector<std::string> args) {
    const char* before = std::getenv("QT_QPA_PLATFORM");
    const std::string saved = before ? before : "";
    setenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb", 1);
    auto target = std::make_unique<test::TextTargetProcess>(args);
    if (before) setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    else unsetenv("QT_QPA_PLATFORM");
    return target;
}

class SwaySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inSwaySession()) GTEST_SKIP() << "needs a sway session (scripts/ci-services --session sway)";
    }
};

TEST_F(SwaySessionTest, TheProbeChoosesTheWlrootsBackends) {
    const auto& session = DesktopSession::current();
    EXPECT_TRUE(session.isWayland());
    EXPECT_EQ(session.compositor, "sway");
    EXPECT_EQ(session.clipboard, DesktopSession::Clipboard::wlrDataControl);
    EXPECT_EQ(session.keys, DesktopSession::Keys::virtualKeyboard);
    EXPECT_EQ(session.hotkeyKeys, DesktopSession::HotkeyKeys::swayBindings);
    EXPECT_EQ(session.windows, DesktopSession::Windows::xwayland);
    EXPECT_NE(session.describe().find("Wayland (sway)"), std::string::npos) << session.describe();
}

// With no window of this process at all: what another program copied is read, the program's own
// content reaches wl-paste in every form, every read is counted, and the earlier content comes back.
TEST_F(SwaySessionTest, TheClipboardIsReadSetAndRestoredWithoutAWindow) {
    auto board = Pasteboard::general();
    run("printf 'copied élsewhere' | wl-copy");
    ASSERT_TRUE(waitUntil([&] { return board->string() == "copied élsewhere"; }, 5s));
    EXPECT_TRUE(board->heldByAnotherProgram());
    const PasteboardItem previous = board->contents();
    ASSERT_NE(previous.data(PasteboardType::string), nullptr);
    EXPECT_EQ(*previous.data(PasteboardType::string), "copied élsewhere");

    const long changes = board->changeCount();
    PasteboardItem item;
    item.setData(PasteboardType::string, "pasted text");
    item.setData(PasteboardType::html, "<p>pasted <b>text</b></p>");
    board->writeItem(item);
    EXPECT_GT(board->changeCount(), changes);
    EXPECT_FALSE(board->heldByAnotherProgram());
    const long reads = board->readCount();
    EXPECT_EQ(clipboard(), "pasted text");
    EXPECT_EQ(clipboard("-t text/html"), "<p>pasted <b>text</b></p>");
    EXPECT_GE(board->readCount(), reads + 2);

    board->clearContents();
    board->writeItem(previous);
    EXPECT_EQ(clipboard(), "copied élsewhere");

    board->setSelectionString("the primary selection");
    EXPECT_EQ(clipboard("-p"), "the primary selection");
    EXPECT_EQ(board->selectionString(), "the primary selection");
}

// The paste chord through the one virtual keyboard kept for the session, again and again.
TEST_F(SwaySessionTest, ThePasteChordReachesNativeAndXwaylandFieldsEveryTime) {
    auto board = Pasteboard::general();
    auto keys = KeyPoster::shared();
    for (bool wayland : {true, false}) {
        auto target = textTarget(wayland, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        ASSERT_TRUE(waitUntil([] { return focusedWindow().find("zd-text-target") != std::string::npos; }, 5s))
            << focusedWindow();
        // The front application comes from sway's tree, for Wayland and Xwayland programs alike.
        const auto front = Workspace::shared()->frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->processIdentifier, target->pid());
        EXPECT_EQ(front->windowClass, "zd-text-target");
        // X11 keys would reach the Xwayland field only; where they are the only keys there are,
        // the insertion knows it.
        EXPECT_EQ(XTestKeyPoster().reachesFocusedWindow(), !wayland);
        PasteboardItem item;
        item.setData(PasteboardType::string, "ab");
        board->writeItem(item);
        std::string expected;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeV, KeyMap::controlFlag));
            expected += "ab";
            EXPECT_TRUE(target->waitForText(expected, 5s)) << (wayland ? "Wayland" : "Xwayland") << " paste " << i;
        }
        EXPECT_EQ(target->finish(), expected) << (wayland ? "Wayland" : "Xwayland");
    }
}

// A grabbed combination is a sway binding while it is grabbed, and is delivered as a press and a
// release; given back, the key reaches the focused program again.
TEST_F(SwaySessionTest, AGrabbedKeyIsABindingOnlyWhileGrabbed) {
    auto source = KeyEventSource::makeDefault();
    ASSERT_TRUE(source->observesOnlyGrabbedKeys());
    std::mutex mutex;
    std::vector<KeyEvent> events;
    ASSERT_TRUE(source->start(
        [&](const KeyEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        },
        [] {}));
    auto count = [&] {
        std::lock_guard lock(mutex);
        return events.size();
    };
    EXPECT_EQ(source->grabKey(KeyMap::keyCodeFn, 0), KeyEventSource::Grab::notGrabbable);
    ASSERT_EQ(source->grabKey(KeyMap::keyCodeEscape, 0), KeyEventSource::Grab::grabbed);
    auto keys = KeyPoster::shared();
    {
        auto target = textTarget(true, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeEscape, 0));
        ASSERT_TRUE(waitUntil([&] { return count() >= 2; }, 5s));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(events[0].type, KeyEvent::keyDown);
            EXPECT_EQ(events[0].keyCode, KeyMap::keyCodeEscape);
            EXPECT_EQ(events[1].type, KeyEvent::keyUp);
        }
        source->ungrabKey(KeyMap::keyCodeEscape, 0);
        ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeC, 0));
        EXPECT_TRUE(target->waitForText("c", 5s));
        ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeEscape, 0));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(count(), 2u);
        target->finish();
    }
    source->stop();
}

// The whole program in the sway session: the recording hotkey is a sway binding (the program's
// own, or one of the configuration that runs it with --toggle) that a virtual keyboard's keys
// trigger; the text lands in a native Wayland field and in an Xwayland one, the
// earlier clipboard comes back, the indicator never takes the focus, and Escape cancels.
class SwayDictationTest : public SwaySessionTest {
protected:
    void SetUp() override {
        SwaySessionTest::SetUp();
        if (IsSkipped()) return;
        ZD_REQUIRE_SERVICE(test::hasPulse(), "PulseAudio");
        ZD_REQUIRE_SERVICE(test::hasSecretService(), "Secret Service");
        ZD_REQUIRE_SERVICE(!run("command -v espeak-ng").empty(), "espeak-ng");
        programPath = fs::path(ZD_TEST_BUILD_DIR) / "bin" / "ZantiqDictation";
        ASSERT_TRUE(fs::exists(programPath)) << programPath;
        resources = home.path() / "resources";
        configHome = home.path() / "config";
        dataHome = home.path() / "data";
        programTmp = home.path() / "tmp";
        fs::create_directories(resources);
        fs::create_directories(programTmp);
        fs::copy_file(fs::path(ZD_TEST_SOURCE_DIR) / ".." / "ZantiqDictation" / "resources" / "ConfigBase.plist",
                      resources / "ConfigBase.plist");
        standin::Options options;
        options.quiet = true;
        server = std::make_unique<standin::StandinServer>(options);
        ASSERT_GT(server->start(), 0);
        std::ofstream(resources / "ConfigProd.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>api</key><dict><key>base_url</key><string>" << server->baseUrl() << "</string></dict>"
               "<key>logging</key><dict><key>enabled</key><true/></dict></dict></plist>\n";
        setenv("ZD_RESOURCE_DIR", resources.c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (signedIn) (void)KeychainService::shared()->clearTokens();
        if (server) server->stop();
    }

    void seed(std::optional<HotkeyPreset> hotkey = HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag)) {
        const fs::path modelFile = test::testModelPath("scripted.bin");
        const fs::path models = dataHome / "Zantiq Dictation" / "models";
        fs::create_directories(models);
        fs::copy_file(modelFile, models / modelFile.filename(), fs::copy_options::overwrite_existing);
        auto defaults = std::make_shared<UserDefaults>(configHome / Bundle::kIdentifier, Bundle::kIdentifier);
        const ModelPreset preset("E2E-PRESET", Model("scripted", "en", 1, false, modelFile.filename().string(), "00", 1),
                                 Language("en", "English"));
        setModelPresets(*defaults, {preset});
        defaults->set(SettingsKeys::selectedModelPresetId, preset.id().c_str());
        if (hotkey) setRecordingHotkeyPreset(*defaults, *hotkey);
        setHasCompletedFirstRun(*defaults, true);
        defaults->set(SettingsKeys::useDefaultMic, false);
        const char* mic = std::getenv("ZD_VMIC_SOURCE");
        defaults->set(SettingsKeys::selectedMicrophoneID, mic ? mic : "vmic");
        const auto tokens = server->issueTokens("e2e@example.com");
        const auto expiry = std::chrono::system_clock::now() + std::chrono::seconds(tokens["api_token_expires_in"].get<long>());
        ASSERT_TRUE(KeychainService::shared()->storeTokens(tokens["api_token"].get<std::string>(), expiry,
                                                           tokens["refresh_token"].get<std::string>()));
        signedIn = true;
    }

    void startProgram() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("TMPDIR=") && !entry.starts_with("QT_QPA_PLATFORM=")) env.emplace_back(entry);
        }
        env.push_back("TMPDIR=" + programTmp.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = (home.path() / "program.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string path = programPath.string();
        char* argv[] = {path.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(waitForLog("Desktop session: Wayland (sway)")) << programLog();
        // Splash (2 s), start-up check, then the set-up binds the hotkey.
        std::this_thread::sleep_for(4s);
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program ended early:\n" << programLog();
    }

    std::string programLog() {
        std::ifstream in(home.path() / "program.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool waitForLog(const std::string& words, int times = 1) {
        return waitUntil([&] {
            std::istringstream log(programLog());
            int seen = 0;
            for (std::string line; std::getline(log, line);) seen += line.find(words) != std::string::npos;
            return seen >= times;
        }, 20s);
    }

    void speak(const std::string& sentence) {
        const std::string wav = (home.path() / "speech.wav").string();
        const char* sink = std::getenv("ZD_VMIC_FEED_SINK");
        run("espeak-ng -w '" + wav + "' '" + sentence + "'");
        run(std::string("paplay --device=") + (sink ? sink : "vmic_feed") + " '" + wav + "'");
    }

    // The keys that start and stop a recording: the program's own binding of its hotkey, or a
    // binding in sway's configuration that runs the program with --toggle.
    void pressHotkey() { ASSERT_TRUE(KeyPoster::shared()->postKeyStroke(hotkey.first, hotkey.second)); }

    // Adds the line the hotkey step gives to sway's configuration (at run time, as a reload would),
    // for Super+F9; the command finds the running program through the single-instance hand-over.
    void bindToggleInSway() {
        const std::string command = "env XDG_CONFIG_HOME='" + configHome.string() + "' XDG_DATA_HOME='" +
                                    dataHome.string() + "' ZD_RESOURCE_DIR='" + resources.string() + "' '" +
                                    programPath.string() + "' --toggle";
        ASSERT_EQ(run("swaymsg -- bindsym --no-repeat Mod4+F9 exec \"" + command + "\" >/dev/null; echo $?"), "0");
        hotkey = {101 /* F9 */, KeyMap::commandFlag};
    }

    void recordOneSentence(const std::string& sentence) {
        pressHotkey();
        std::this_thread::sleep_for(800ms);
        // The indicator is up and does not have the focus.
        EXPECT_NE(focusedWindow().find("zd-text-target"), std::string::npos) << focusedWindow();
        // tools/screenshots sets the folder: the indicator over the field, as the compositor shows it.
        if (const char* dir = std::getenv("ZD_SCREENSHOT_DIR"); dir && !run("command -v grim").empty())
            run("grim '" + std::string(dir) + "/sway-indicator-" + std::to_string(++screenshots) + ".png'");
        speak(sentence);
        EXPECT_NE(focusedWindow().find("zd-text-target"), std::string::npos) << focusedWindow();
        pressHotkey();
    }

    test::TempDir home;
    fs::path resources, configHome, dataHome, programTmp, programPath;
    std::unique_ptr<standin::StandinServer> server;
    pid_t pid = -1;
    bool signedIn = false;
    int screenshots = 0;
    std::pair<uint16_t, uint64_t> hotkey{KeyMap::keyCodeSpace, KeyMap::optionFlag};
};

TEST_F(SwayDictationTest, DictatesIntoWaylandAndXwaylandFieldsAndEscapeCancels) {
    seed();
    startProgram();
    run("printf 'what the user copied' | wl-copy");
    int completions = 0;
    for (bool wayland : {true, false}) {
        auto target = textTarget(wayland, {"--widget", "text"});
        ASSERT_TRUE(target->waitUntilReady());
        ASSERT_TRUE(waitUntil([] { return focusedWindow().find("zd-text-target") != std::string::npos; }, 5s));
        recordOneSentence("testing the dictation from end to end");
        ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") > completions; }, 30s))
            << programLog();
        ++completions;
        EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
        EXPECT_EQ(target->finish(), test::scriptedModelText()) << (wayland ? "Wayland" : "Xwayland") << "\n"
                                                               << programLog();
        EXPECT_TRUE(waitUntil([] { return clipboard() == "what the user copied"; }, 20s)) << clipboard();
    }

    // Escape is taken only while a dictation runs: with none, it reaches the field.
    {
        auto target = textTarget(true, {"--widget", "text", "--text", "kept"});
        ASSERT_TRUE(target->waitUntilReady());
        recordOneSentence("this one is cancelled");
        ASSERT_TRUE(KeyPoster::shared()->postKeyStroke(KeyMap::keyCodeEscape, 0));
        std::this_thread::sleep_for(4s);
        EXPECT_EQ(server->requestCount("completion_process_with_usage"), completions) << programLog();
        EXPECT_EQ(target->finish(), "kept") << programLog();
    }
    // With no dictation running, Escape is no binding of sway's (unbinding it fails).
    EXPECT_NE(run("swaymsg unbindsym Escape >/dev/null 2>&1; echo $?"), "0");
}

// Without a stored hotkey the program opens the set-up at the hotkey step: a window of the
// session that has the focus, saying which sway line starts a dictation.
TEST_F(SwayDictationTest, TheHotkeyStepOpensInTheSession) {
    seed(std::nullopt);
    startProgram();
    ASSERT_TRUE(waitUntil([] { return focusedWindow().find("Zantiq Dictation Setup") != std::string::npos; }, 10s))
        << focusedWindow() << "\n" << programLog();
    if (const char* dir = std::getenv("ZD_SCREENSHOT_DIR"); dir && !run("command -v grim").empty()) {
        std::this_thread::sleep_for(1s);  // the cards' entrance
        run("grim '" + std::string(dir) + "/sway-hotkey-step.png'");
    }
}

// GNOME's compositor offers none of the wlroots protocols: the X11 paths through Xwayland are
// chosen, and they know when they cannot reach the window that has the keyboard.
class GnomeSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        if (!std::getenv("WAYLAND_DISPLAY") || !desktop || std::string(desktop) != "GNOME")
            GTEST_SKIP() << "needs a GNOME session (scripts/ci-services --session gnome)";
    }
};

TEST_F(GnomeSessionTest, TheProbeKeepsTheXwaylandPaths) {
    const auto& session = DesktopSession::current();
    EXPECT_TRUE(session.isWayland());
    EXPECT_EQ(session.compositor, "GNOME");
    EXPECT_EQ(session.clipboard, DesktopSession::Clipboard::qt);
    EXPECT_EQ(session.keys, DesktopSession::Keys::xtest);
    EXPECT_EQ(session.hotkeyKeys, DesktopSession::HotkeyKeys::x11Record);
    EXPECT_EQ(session.windows, DesktopSession::Windows::xwayland);
}

TEST_F(GnomeSessionTest, X11KeysKnowWhetherTheyReachTheFocusedWindow) {
    auto keys = KeyPoster::shared();
    for (bool wayland : {true, false}) {
        auto target = textTarget(wayland, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        EXPECT_TRUE(waitUntil([&] { return keys->reachesFocusedWindow() == !wayland; }, 5s))
            << (wayland ? "Wayland" : "Xwayland");
        if (!wayland) {
            ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeC, 0));
            EXPECT_TRUE(target->waitForText("c", 5s));
        }
        target->finish();
    }
}

}  // namespace
}  // namespace zd
