// The Linux backends and the whole program in sway's headless session with Xwayland
// (scripts/ci-services --session sway); the suite skips itself elsewhere. The clipboard is read back with wl-paste, the
// focus with sway's tree, and text arrives in a native Wayland Qt field (zd-text-target with
// QT_QPA_PLATFORM=wayland) and in an Xwayland one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/text_service.h"
#include "foundation/logger.h"
#include "platform/desktop_session.h"
#include "platform/key_event_source.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/x11/xtest_key_poster.h"
#include "platform/clipboard.h"
#include "platform/workspace.h"
#include "layout_keyboard.h"
#include "program_in_session.h"
#include "support/session_backends.h"
#include "support/shown_commands.h"
#include "support/main_loop.h"
#include "wizard/session_hotkey_note.h"

// Last: AT-SPI's headers define macros the project's headers use as names.
#include <atspi/atspi.h>

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run;
using test::waitUntil;

// Calls `visit` with the accessible application of process `pid`, while the program has one.
bool withApplication(pid_t pid, const std::function<void(AtspiAccessible*)>& visit) {
    atspi_init();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    atspi_accessible_clear_cache(desktop);
    bool found = false;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            found = true;
            atspi_accessible_clear_cache(app);
            visit(app);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// Walks the accessibles below `node` in the order they are shown, until `visit` returns true.
bool walkShowing(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0) {
    const int count = depth > 30 ? 0 : atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        AtspiStateSet* states = atspi_accessible_get_state_set(child);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states) g_object_unref(states);
        const bool done = showing && (visit(child) || walkShowing(child, visit, depth + 1));
        g_object_unref(child);
        if (done) return true;
    }
    return false;
}

std::string nameOf(AtspiAccessible* node) {
    gchar* name = atspi_accessible_get_name(node, nullptr);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

// Presses the push button named `name` of process `pid` through its accessible action, as a
// screen reader's user would; false while the program shows none.
bool pressButton(pid_t pid, const std::string& name) {
    bool pressed = false;
    withApplication(pid, [&](AtspiAccessible* app) {
        walkShowing(app, [&](AtspiAccessible* node) {
            if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_PUSH_BUTTON || nameOf(node) != name) return false;
            if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
                pressed = atspi_action_do_action(action, 0, nullptr);
                g_object_unref(action);
            }
            return true;
        });
    });
    return pressed;
}

// The texts process `pid` shows (its accessibles' names, in the order they are shown), one a line.
std::string shownTexts(pid_t pid) {
    std::string texts;
    withApplication(pid, [&](AtspiAccessible* app) {
        walkShowing(app, [&](AtspiAccessible* node) {
            if (const std::string name = nameOf(node); !name.empty()) texts += name + "\n";
            return false;
        });
    });
    return texts;
}

bool inSwaySession() { return std::getenv("SWAYSOCK") && std::getenv("WAYLAND_DISPLAY"); }

std::string clipboard(const std::string& options = "") { return test::waylandClipboard(options); }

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

// A program holding the clipboard with `text` (wl-copy in the foreground), stopped (SIGSTOP) by
// stopOnceOffered(); killed when the test ends, however it ends.
class StoppedClipboardOwner {
public:
    explicit StoppedClipboardOwner(const std::string& text)
        : text_(text), pid_(std::stoi(run("setsid wl-copy --foreground '" + text + "' >/dev/null 2>&1 & echo $!"))) {}
    ~StoppedClipboardOwner() {
        ::kill(pid_, SIGKILL);
        ::kill(pid_, SIGCONT);
    }
    StoppedClipboardOwner(const StoppedClipboardOwner&) = delete;
    StoppedClipboardOwner& operator=(const StoppedClipboardOwner&) = delete;
    // Stops the owner once the clipboard offers its text.
    bool stopOnceOffered() {
        return waitUntil([&] { return clipboard() == text_; }, 30s) && ::kill(pid_, SIGSTOP) == 0;
    }

private:
    std::string text_;
    pid_t pid_;
};

using test::textTarget;

// Lines added to the configuration sway loaded, as a user adds them, and sway reloaded; taken out
// again, and sway reloaded, at the end. Bindings the program added over IPC go with a reload.
class SwayConfigLines {
public:
    explicit SwayConfigLines(const std::string& lines) {
        auto version = nlohmann::json::parse(run("swaymsg -t get_version"), nullptr, false);
        path_ = version.value("loaded_config_file_name", "");
        std::ifstream in(path_);
        original_.assign(std::istreambuf_iterator<char>(in), {});
        std::ofstream(path_, std::ios::app) << lines;
        reload(lines);
    }
    ~SwayConfigLines() {
        std::ofstream(path_, std::ios::trunc) << original_;
        reload("");
    }
    SwayConfigLines(const SwayConfigLines&) = delete;
    SwayConfigLines& operator=(const SwayConfigLines&) = delete;

private:
    void reload(const std::string& lines) {
        run("swaymsg reload >/dev/null");
        EXPECT_TRUE(waitUntil([&] {
            auto config = nlohmann::json::parse(run("swaymsg -t get_config"), nullptr, false);
            return config.value("config", "") == original_ + lines;
        }, 30s)) << "sway did not reload " << path_;
    }

    std::string path_, original_;
};

// Whether sway binds the combination (in its plain form). Sway tells it only by unbinding it, so
// this is the last look at a binding; a SwayConfigLines' reload puts its lines back.
// Whether sway has a binding of the combination, by symbol ("Mod4+F7") or with `byCode` by key
// code ("Mod4+72"); the binding goes in the asking.
bool swayBinds(const std::string& combination, bool byCode = false) {
    return run(std::string("swaymsg ") + (byCode ? "unbindcode " : "unbindsym ") + combination +
               " >/dev/null 2>&1; echo $?") == "0";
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
    auto board = test::sessionBackends().clipboard;
    run("printf 'copied élsewhere' | wl-copy");
    ASSERT_TRUE(waitUntil([&] { return board->string() == "copied élsewhere"; }, 30s));
    EXPECT_TRUE(board->heldByAnotherProgram());
    const ClipboardItem previous = board->contents();
    ASSERT_NE(previous.data(ClipboardType::string), nullptr);
    EXPECT_EQ(*previous.data(ClipboardType::string), "copied élsewhere");

    const long changes = board->generation();
    ClipboardItem item;
    item.setData(ClipboardType::string, "pasted text");
    item.setData(ClipboardType::html, "<p>pasted <b>text</b></p>");
    board->writeItem(item);
    EXPECT_GT(board->generation(), changes);
    EXPECT_FALSE(board->heldByAnotherProgram());
    const long reads = board->readCount();
    EXPECT_EQ(clipboard(), "pasted text");
    EXPECT_EQ(clipboard("-t text/html"), "<p>pasted <b>text</b></p>");
    EXPECT_GE(board->readCount(), reads + 2);

    board->clear();
    board->writeItem(previous);
    EXPECT_EQ(clipboard(), "copied élsewhere");

    const long primaryReads = board->readCount(Selection::primary);
    const long clipboardReads = board->readCount(Selection::clipboard);
    board->setSelectionString("the primary selection");
    EXPECT_EQ(clipboard("-p"), "the primary selection");
    EXPECT_EQ(board->selectionString(), "the primary selection");
    // Each selection counts its own reads (a terminal pastes from the primary selection).
    EXPECT_GT(board->readCount(Selection::primary), primaryReads);
    EXPECT_EQ(board->readCount(Selection::clipboard), clipboardReads);
}

// The clipboard as the program has it, telling whether a read of its content is under way and
// what the last one found.
class ReadWatchingClipboard final : public Clipboard {
public:
    explicit ReadWatchingClipboard(std::shared_ptr<Clipboard> board) : board_(std::move(board)) {}

    std::atomic<bool> reading{false};
    std::atomic<int> readsDone{0}, writes{0}, marks{0};
    std::atomic<bool> lastReadable{true};

    std::optional<std::string> string() override { return board_->string(); }
    long generation() override { return board_->generation(); }
    void clear() override { board_->clear(); }
    ClipboardWrite writeItem(const ClipboardItem& item) override {
        ++writes;
        return board_->writeItem(item);
    }
    ClipboardItem contents() override { return readableContents().value_or(ClipboardItem{}); }
    std::optional<ClipboardItem> readableContents() override {
        reading = true;
        auto item = board_->readableContents();
        lastReadable = item.has_value();
        reading = false;
        ++readsDone;
        return item;
    }
    bool heldByAnotherProgram() override { return board_->heldByAnotherProgram(); }
    void expectReadsByFocusedProgram() override {
        ++marks;
        board_->expectReadsByFocusedProgram();
    }
    long readCount(Selection selection) override { return board_->readCount(selection); }
    bool readsTellTheReader() const override { return board_->readsTellTheReader(); }
    bool expectedReaderPresent() override { return board_->expectedReaderPresent(); }
    std::optional<std::string> selectionString() override { return board_->selectionString(); }
    ClipboardWrite setSelectionString(const std::optional<std::string>& text) override {
        return board_->setSelectionString(text);
    }
    bool usableFromAnyThread() const override { return board_->usableFromAnyThread(); }

private:
    std::shared_ptr<Clipboard> board_;
};

// Another program holds the clipboard and is stopped (SIGSTOP) before a paste: the read of its
// content waits on a worker while the main loop keeps turning, ends unanswered by its deadline,
// and the text still goes on the clipboard, with nothing to put back afterwards.
TEST_F(SwaySessionTest, AStoppedClipboardOwnerHoldsAWorkerNotTheMainThread) {
    auto board = test::sessionBackends().clipboard;
    ASSERT_TRUE(board->usableFromAnyThread());
    StoppedClipboardOwner owner("held by a stopped program");
    ASSERT_TRUE(owner.stopOnceOffered());

    auto watched = std::make_shared<ReadWatchingClipboard>(board);
    auto loop = test::ManualMainLoop::install();
    {
        TextService service(nullptr, watched, nullptr, nullptr, nullptr, nullptr, Logger::shared());
        service.insertText("dictated while the owner is stopped");
        int turnsDuringRead = 0;
        // Until the paste has marked its reader: the read, the write and the question before the
        // keys are done, and nothing else of the insertion runs off the main loop.
        EXPECT_TRUE(loop->runUntil([&] {
            if (watched->reading) ++turnsDuringRead;
            return watched->marks > 0;
        }, 30s));
        EXPECT_GT(turnsDuringRead, 0) << "the main loop stood still while the stopped owner was read";
        EXPECT_EQ(watched->readsDone, 1);
        EXPECT_FALSE(watched->lastReadable);
        EXPECT_EQ(watched->writes, 1);
        EXPECT_EQ(clipboard(), "dictated while the owner is stopped");
    }
    loop->uninstall();
}

// The paste chord through the one virtual keyboard kept for the session, again and again.
TEST_F(SwaySessionTest, ThePasteChordReachesNativeAndXwaylandFieldsEveryTime) {
    auto board = test::sessionBackends().clipboard;
    auto keys = test::sessionBackends().keyPoster;
    for (bool wayland : {true, false}) {
        auto target = textTarget(wayland, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        ASSERT_TRUE(waitUntil([] { return focusedWindow().find("zd-text-target") != std::string::npos; }, 30s))
            << focusedWindow();
        // The front application comes from sway's tree, for Wayland and Xwayland programs alike.
        const auto front = test::sessionBackends().workspace->activeApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->pid, target->pid());
        EXPECT_EQ(front->windowClass, "zd-text-target");
        // X11 keys would reach the Xwayland field only; where they are the only keys there are,
        // the insertion knows it.
        EXPECT_EQ(XTestKeyPoster(wayland).reachesFocusedWindow(), !wayland);
        ClipboardItem item;
        item.setData(ClipboardType::string, "ab");
        board->writeItem(item);
        std::string expected;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeV, KeyMap::controlFlag));
            expected += "ab";
            EXPECT_TRUE(target->waitForText(expected, 30s)) << (wayland ? "Wayland" : "Xwayland") << " paste " << i;
        }
        EXPECT_EQ(target->finish(), expected) << (wayland ? "Wayland" : "Xwayland");
    }
}

// A grabbed combination is a sway binding while it is grabbed, and is delivered as a press and a
// release; given back, the key reaches the focused program again.
TEST_F(SwaySessionTest, AGrabbedKeyIsABindingOnlyWhileGrabbed) {
    auto source = test::sessionBackends().makeKeyEventSource();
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
    EXPECT_EQ(source->grabKey(KeyMap::keyCodeControlRight, 0), KeyEventSource::Grab::notGrabbable);
    ASSERT_EQ(source->grabKey(KeyMap::keyCodeEscape, 0), KeyEventSource::Grab::grabbed);
    // Bound by the key's place (Escape is key code 9), so that every layout has it.
    EXPECT_FALSE(swayBinds("Escape"));
    auto keys = test::sessionBackends().keyPoster;
    {
        auto target = textTarget(true, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeEscape, 0));
        ASSERT_TRUE(waitUntil([&] { return count() >= 2; }, 30s));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(events[0].type, KeyEvent::keyDown);
            EXPECT_EQ(events[0].keyCode, KeyMap::keyCodeEscape);
            EXPECT_EQ(events[1].type, KeyEvent::keyUp);
        }
        source->ungrabKey(KeyMap::keyCodeEscape, 0);
        ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeC, 0));
        EXPECT_TRUE(target->waitForText("c", 30s));
        ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeEscape, 0));
        // A key typed after it reaches the field after it.
        ASSERT_TRUE(keys->postKeyStroke(0, 0));  // "a"
        EXPECT_TRUE(target->waitForText("ca", 30s));
        EXPECT_EQ(count(), 2u);
        target->finish();
    }
    source->stop();
}

// With two outputs the desktop names the one that holds the focus, where the indicator shows.
TEST_F(SwaySessionTest, TheFocusedOutputIsTheOneWithTheFocus) {
    const std::string before = run("swaymsg -t get_outputs -r | grep -o '\"name\": \"[^\"]*\"'");
    run("swaymsg create_output >/dev/null");
    const std::string after = run("swaymsg -t get_outputs -r | grep -o '\"name\": \"[^\"]*\"'");
    ASSERT_NE(before, after) << "no second output";
    const std::string added = after.substr(after.rfind("\"", after.size() - 2) + 1, std::string::npos);
    const std::string name = added.substr(0, added.size() - 1);
    run("swaymsg output " + name + " resolution 640x400 position 1280 0 >/dev/null");
    run("swaymsg focus output " + name + " >/dev/null");
    const auto frame = test::sessionBackends().workspace->focusedOutputFrame();
    run("swaymsg focus output HEADLESS-1 >/dev/null");
    const auto first = test::sessionBackends().workspace->focusedOutputFrame();
    run("swaymsg output " + name + " disable >/dev/null");
    ASSERT_TRUE(frame) << name;
    EXPECT_EQ(frame->x, 1280);
    EXPECT_EQ(frame->width, 640);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->x, 0);
    EXPECT_EQ(first->width, 1280);
}

// A reload of sway's configuration drops the bindings added over IPC: a grabbed combination is
// bound again, and its key still arrives.
TEST_F(SwaySessionTest, AGrabbedKeyOutlivesAReloadOfSwaysConfiguration) {
    constexpr uint16_t f6 = 97;
    auto source = test::sessionBackends().makeKeyEventSource();
    std::atomic<int> presses{0};
    ASSERT_TRUE(source->start(
        [&](const KeyEvent& event) {
            if (event.type == KeyEvent::keyDown && event.keyCode == f6) ++presses;
        },
        [] {}));
    ASSERT_EQ(source->grabKey(f6, KeyMap::commandFlag), KeyEventSource::Grab::grabbed);
    run("swaymsg reload >/dev/null");
    auto keys = test::sessionBackends().keyPoster;
    // The binding comes back a moment after the reload.
    EXPECT_TRUE(waitUntil([&] {
        if (!keys->postKeyStroke(f6, KeyMap::commandFlag)) return false;
        return waitUntil([&] { return presses > 0; }, 300ms);
    }, 30s));
    source->stop();
}

// A combination that the user's configuration binds is left to that binding, and is still there
// once the program gave the key back: another command stays the user's, and one that runs this
// program with --toggle does what the program's own binding would.
TEST_F(SwaySessionTest, AUsersBindingOfACombinationIsLeftInPlace) {
    constexpr uint16_t f6 = 97, f7 = 98, f8 = 100;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    SwayConfigLines lines("bindsym Mod4+F7 exec true\nbindsym --no-repeat Mod4+F8 exec '" + self + "' --toggle\n");
    auto source = test::sessionBackends().makeKeyEventSource();
    ASSERT_TRUE(source->start([](const KeyEvent&) {}, [] {}));
    EXPECT_EQ(source->grabKey(f7, KeyMap::commandFlag), KeyEventSource::Grab::boundByUser);
    EXPECT_EQ(source->grabKey(f8, KeyMap::commandFlag), KeyEventSource::Grab::grabbed);
    EXPECT_EQ(source->grabKey(f6, KeyMap::commandFlag), KeyEventSource::Grab::grabbed);
    source->ungrabKey(f7, KeyMap::commandFlag);
    source->stop();
    EXPECT_TRUE(swayBinds("Mod4+F7"));
    EXPECT_TRUE(swayBinds("Mod4+F8"));
    // The program's own binding (by key code: F6 is 72) went with the stop.
    EXPECT_FALSE(swayBinds("Mod4+72", true));
    EXPECT_FALSE(swayBinds("Mod4+F6"));
}

// The whole program in the sway session: the recording hotkey is a sway binding (the program's
// own, or one of the configuration that runs it with --toggle) that a virtual keyboard's keys
// trigger; the text lands in a native Wayland field and in an Xwayland one, the
// earlier clipboard comes back, the indicator never takes the focus, and Escape cancels.
class SwayDictationTest : public test::ProgramInSessionTest<SwaySessionTest> {
protected:
    // The keys that start and stop a recording: the program's own binding of its hotkey, or a
    // binding in sway's configuration that runs the program with --toggle.
    void pressHotkey() { ASSERT_TRUE(test::sessionBackends().keyPoster->postKeyStroke(hotkey.first, hotkey.second)); }

    // The line the hotkey step gives for the combination where the program cannot bind it itself,
    // as it stands: it names this build's program by its full path, sway runs it with its own
    // environment, and the command finds the running copy through the single-instance hand-over.
    std::string hotkeyStepLine(const HotkeyPreset& preset) {
        DesktopSession withoutIpc = DesktopSession::current();
        withoutIpc.hotkeyKeys = DesktopSession::HotkeyKeys::x11Record;
        const std::string line = SessionHotkeyNote::instructions(withoutIpc, preset).line.toStdString();
        EXPECT_NE(line.find(programPath.string() + " --toggle"), std::string::npos) << line;
        return line + "\n";
    }

    void recordOneSentence(const std::string& sentence) {
        ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
        // The indicator is up and does not have the focus.
        EXPECT_NE(focusedWindow().find("zd-text-target"), std::string::npos) << focusedWindow();
        // tools/screenshots sets the folder: the indicator over the field, as the compositor shows it.
        if (const char* dir = std::getenv("ZD_SCREENSHOT_DIR"); dir && !run("command -v grim").empty())
            run("grim '" + std::string(dir) + "/sway-indicator-" + std::to_string(++screenshots) + ".png'");
        speak(sentence);
        EXPECT_NE(focusedWindow().find("zd-text-target"), std::string::npos) << focusedWindow();
        pressHotkey();
    }

    int screenshots = 0;
    std::pair<uint16_t, uint64_t> hotkey{KeyMap::keyCodeSpace, KeyMap::optionFlag};
};

TEST_F(SwayDictationTest, DictatesIntoWaylandAndXwaylandFieldsAndEscapeCancels) {
    seed();
    // The user bound --toggle to Super+F9 in sway's configuration, as the hotkey step says.
    const HotkeyPreset superF9(101 /* F9 */, KeyMap::commandFlag);
    SwayConfigLines userLine(hotkeyStepLine(superF9));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    run("printf 'what the user copied' | wl-copy");
    int completions = 0;
    for (bool wayland : {true, false}) {
        // Into the Wayland field through the user's binding of --toggle, into the Xwayland one
        // through the program's own binding of its hotkey.
        hotkey = wayland ? std::pair{superF9.keyCode(), superF9.modifiers()}
                         : std::pair{KeyMap::keyCodeSpace, KeyMap::optionFlag};
        auto target = textTarget(wayland, {"--widget", "text"});
        ASSERT_TRUE(target->waitUntilReady());
        ASSERT_TRUE(waitUntil([] { return focusedWindow().find("zd-text-target") != std::string::npos; }, 30s));
        recordOneSentence("testing the dictation from end to end");
        ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") > completions; }, 30s))
            << programLog();
        ++completions;
        // Both presses of the user's binding reached the running copy as --toggle.
        if (wayland) {
            EXPECT_TRUE(waitForLog("Launch request: --toggle", 2)) << programLog();
        }
        EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
        // Asked while the field is open: one closed before it answered leaves the outcome unknown.
        EXPECT_TRUE(waitUntil([] { return clipboard() == "what the user copied"; }, 20s))
            << clipboard() << "\n" << programLog();
        EXPECT_EQ(target->finish(), test::scriptedModelText()) << (wayland ? "Wayland" : "Xwayland") << "\n"
                                                               << programLog();
    }

    // Escape is taken only while a dictation runs: with none, it reaches the field.
    {
        auto target = textTarget(true, {"--widget", "text", "--text", "kept"});
        ASSERT_TRUE(target->waitUntilReady());
        recordOneSentence("this one is cancelled");
        ASSERT_TRUE(test::sessionBackends().keyPoster->postKeyStroke(KeyMap::keyCodeEscape, 0));
        // Done with once its recording has arrived and is thrown away.
        EXPECT_TRUE(waitForLog("Audio recorded", completions + 1)) << programLog();
        EXPECT_TRUE(waitUntilRecordingsAreDone()) << programLog();
        EXPECT_EQ(server->requestCount("completion_process_with_usage"), completions) << programLog();
        EXPECT_EQ(target->finish(), "kept") << programLog();
    }
    // With no dictation running, Escape is no binding of sway's (unbinding it fails).
    EXPECT_NE(run("swaymsg unbindsym Escape >/dev/null 2>&1; echo $?"), "0");
}

// Another program holds the clipboard and is stopped (SIGSTOP): the hotkey starts the recording,
// the text arrives in the Wayland field, and the program says that the earlier content could not
// be read instead of putting back an empty clipboard.
TEST_F(SwayDictationTest, AClipboardOwnerThatNeverAnswersCostsOnlyADeadline) {
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    auto target = textTarget(true, {"--widget", "text"});
    ASSERT_TRUE(target->waitUntilReady());
    ASSERT_TRUE(waitUntil([] { return focusedWindow().find("zd-text-target") != std::string::npos; }, 30s));
    StoppedClipboardOwner owner("held by a stopped program");
    ASSERT_TRUE(owner.stopOnceOffered());

    recordOneSentence("a dictation while the owner of the clipboard is stopped");
    EXPECT_TRUE(target->waitForText(test::scriptedModelText(), 60s)) << programLog();
    EXPECT_TRUE(waitForLog("earlier content could not be read")) << programLog();
    EXPECT_NE(programLog().find("Clipboard: the owner of the clipboard"), std::string::npos) << programLog();
    EXPECT_EQ(target->finish(), test::scriptedModelText()) << programLog();
}

// Native Wayland programs a user dictates into, with a copy of the user's on the clipboard: foot
// (a terminal by its app id, running cat on a raw terminal, so every byte it is sent lands in a
// file) and mousepad (a GTK editor with its accessibility tree, saved with Ctrl+S to be read).
// Every dictation arrives once, no ^V byte reaches the terminal, the user's copy comes back after
// each, and what arrived is not told as failed or doubtful, nor kept among the failed recordings.
TEST_F(SwayDictationTest, DictationsIntoFootAndMousepadArriveAndAreNotToldAsFailed) {
    ZD_REQUIRE_SERVICE(!run("command -v foot").empty(), "foot");
    ZD_REQUIRE_SERVICE(!run("command -v mousepad").empty(), "mousepad");
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    run("printf 'what the user copied' | wl-copy");
    ASSERT_TRUE(waitUntil([] { return clipboard() == "what the user copied"; }, 30s));
    const std::string said = test::scriptedModelText();
    auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Three dictations into the window whose app id holds `window`; `text` is what it shows.
    auto dictateThreeTimes = [&](const std::string& window, const std::function<std::string()>& text) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(window + ", dictation " + std::to_string(i));
            ASSERT_TRUE(waitUntil([&] { return focusedWindow().find(window) != std::string::npos; }, 30s))
                << focusedWindow();
            ASSERT_TRUE(startsRecording([&] { pressHotkey(); })) << programLog();
            speak("testing the dictation from end to end");
            pressHotkey();
            ASSERT_TRUE(waitUntil([&] { return test::occurrences(text(), said) == i + 1; }, 60s))
                << text() << "\n" << programLog();
            // Read only once the text arrived: an earlier read would count as the target's.
            EXPECT_TRUE(waitUntil([] { return clipboard() == "what the user copied"; }, 30s))
                << clipboard() << "\n" << programLog();
            EXPECT_EQ(pasteNotices(), std::vector<std::string>{}) << programLog();
            EXPECT_EQ(keptRecordings(), std::vector<std::string>{}) << programLog();
        }
    };

    {
        const fs::path shell = home.path() / "foot";
        fs::create_directories(shell);
        const fs::path out = shell / "typed", ready = shell / "ready";
        test::SessionProgram terminal("foot --app-id foot sh -c \"stty raw -echo && : >'" + ready.string() +
                                          "' && exec cat >'" + out.string() + "'\"",
                                      home.path() / "foot.log");
        ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); }, 30s)) << terminal.log();
        ASSERT_NO_FATAL_FAILURE(dictateThreeTimes("foot", [&] { return read(out); }));
        const std::string typed = read(out);
        EXPECT_EQ(typed.find('\x16'), std::string::npos) << "a ^V reached the terminal: " << typed;
    }
    {
        const fs::path file = home.path() / "notes.txt";
        std::ofstream(file) << "";
        test::SessionProgram editor("mousepad '" + file.string() + "'", home.path() / "mousepad.log");
        auto keys = test::sessionBackends().keyPoster;
        const uint16_t s = KeyMap::keyCodeForKeysym(0x0073 /* s */).value();
        // What the editor holds, saved: a save before the paste arrived shows nothing new, and
        // the wait asks again.
        auto saved = [&] {
            const int before = test::occurrences(read(file), said);
            keys->postKeyStroke(s, KeyMap::controlFlag);
            std::string now;
            waitUntil([&] { return test::occurrences(now = read(file), said) > before; }, 1s);
            return now;
        };
        ASSERT_NO_FATAL_FAILURE(dictateThreeTimes("mousepad", saved));
    }
}

// Right Ctrl tapped alone is the program's own release binding: a tap starts and another stops a
// dictation into the Wayland field.
TEST_F(SwayDictationTest, RightCtrlTappedAloneDictates) {
    seed(HotkeyPreset(KeyMap::keyCodeFn, 0));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    auto target = textTarget(true, {"--widget", "text"});
    ASSERT_TRUE(target->waitUntilReady());
    ASSERT_TRUE(waitUntil([] { return focusedWindow().find("zd-text-target") != std::string::npos; }, 30s));
    hotkey = {KeyMap::keyCodeControlRight, 0};
    recordOneSentence("testing the dictation from end to end");
    ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 1; }, 30s))
        << programLog();
    EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
    EXPECT_EQ(target->finish(), test::scriptedModelText()) << programLog();
    EXPECT_EQ(server->requestCount("completion_process_with_usage"), 1) << programLog();
    // The compositor tells the program of its bindings in order: a binding run by the slash's
    // tap would have come before the ones that made this recording.
    const std::string log = programLog();
    EXPECT_EQ(test::occurrences(log, "Recording started"), 1) << log;
}

// The user added the hotkey step's line for the program's own hotkey: the program leaves that
// binding in place, the key dictates through it (both presses reach the program as --toggle), and
// the binding is still there once the program has quit.
TEST_F(SwayDictationTest, TheUsersBindingOfTheHotkeyDictatesAndOutlivesTheProgram) {
    seed();
    SwayConfigLines userLine(hotkeyStepLine(HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag)));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    auto target = textTarget(true, {"--widget", "text"});
    ASSERT_TRUE(target->waitUntilReady());
    recordOneSentence("testing the dictation from end to end");
    EXPECT_TRUE(waitForLog("Launch request: --toggle", 2)) << programLog();
    EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
    target->finish();
    stopProgram();
    // (Pressing the key now would start the program: --toggle starts it when it is not running.)
    EXPECT_TRUE(swayBinds("Mod1+space"));
}

// Preferences floats at its own size, within the screen, title bar included, instead of being
// tiled into a column; on an output of scale 2 (a logical screen of 640 x 400) as well.
TEST_F(SwayDictationTest, PreferencesFloatsWithinTheScreenAtEveryScale) {
    seed();
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        run("swaymsg output HEADLESS-1 scale " + std::to_string(scale) + " >/dev/null");
        const int width = 1280 / scale, height = 800 / scale;
        ASSERT_NO_FATAL_FAILURE(startProgram());
        // With no copy running, it would start one and wait in it.
        ASSERT_FALSE(test::aWatchedProcessEnded());
        run("'" + programPath.string() + "' --preferences");
        const bool shown = waitUntil([] { return focusedWindow().find("Preferences") != std::string::npos; }, 20s);
        if (const char* dir = std::getenv("ZD_SCREENSHOT_DIR"); dir && shown && !run("command -v grim").empty()) {
            std::this_thread::sleep_for(1s);  // the first frame
            run("grim '" + std::string(dir) + "/sway-preferences-scale" + std::to_string(scale) + ".png'");
        }
        auto tree = nlohmann::json::parse(run("swaymsg -t get_tree"), nullptr, false);
        stopProgram();
        run("swaymsg output HEADLESS-1 scale 1 >/dev/null");
        ASSERT_TRUE(shown) << focusedWindow() << "\n" << programLog();
        std::optional<nlohmann::json> window;
        bool floating = false;
        std::function<void(const nlohmann::json&, bool)> walk = [&](const nlohmann::json& node, bool inFloating) {
            if (!node.is_object()) return;
            if (node.value("name", nlohmann::json()).is_string() && node["name"] == "Preferences") {
                window = node;
                floating = inFloating;
            }
            for (const auto& child : node.value("nodes", nlohmann::json::array())) walk(child, inFloating);
            for (const auto& child : node.value("floating_nodes", nlohmann::json::array())) walk(child, true);
        };
        walk(tree, false);
        ASSERT_TRUE(window) << tree.dump();
        EXPECT_TRUE(floating) << window->dump();
        const auto& rect = (*window)["rect"];
        EXPECT_GE(rect.value("x", -1), 0) << rect.dump();
        EXPECT_GE(rect.value("y", -1), 0) << rect.dump();
        EXPECT_LE(rect.value("x", 0) + rect.value("width", 0), width) << rect.dump();
        EXPECT_LE(rect.value("y", 0) + rect.value("height", 0), height) << rect.dump();
        EXPECT_GT(rect.value("width", 0), std::min(700, width * 3 / 4)) << rect.dump();  // no column
    }
}

// Without a stored hotkey the program opens the set-up at the hotkey step: a window of the
// session that has the focus, saying which sway line starts a dictation.
TEST_F(SwayDictationTest, TheHotkeyStepOpensInTheSession) {
    seed(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitUntil([] { return focusedWindow().find("Zantiq Dictation Setup") != std::string::npos; }, 30s))
        << focusedWindow() << "\n" << programLog();
    if (const char* dir = std::getenv("ZD_SCREENSHOT_DIR"); dir && !run("command -v grim").empty()) {
        std::this_thread::sleep_for(1s);  // the cards' entrance
        run("grim '" + std::string(dir) + "/sway-hotkey-step.png'");
    }
}

// Right Ctrl tapped alone follows the layout in use, as on X11: with two layouts and the second
// chosen, one that puts a slash on the right Ctrl key (Brazilian ThinkPad), the key types its
// slash and starts nothing; back on the first layout it dictates.
TEST_F(SwayDictationTest, RightCtrlFollowsTheLayoutInUse) {
    seed(HotkeyPreset(KeyMap::keyCodeFn, 0));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    auto target = textTarget(true, {"--widget", "text"});
    ASSERT_TRUE(target->waitUntilReady());
    ASSERT_TRUE(waitUntil([] { return focusedWindow().find("zd-text-target") != std::string::npos; }, 30s));
    test::LayoutKeyboard keyboard("us,br", ",thinkpad");
    ASSERT_TRUE(keyboard.ready());
    // The field has the keyboard's keys (an "a" of the first layout) ...
    ASSERT_TRUE(keyboard.useLayout(0) && keyboard.tap(KEY_A));
    ASSERT_TRUE(target->waitForText("a")) << programLog();
    // ... the slash of the second layout's right Ctrl key, and no dictation starts: were one
    // started, the tap below would end it instead of starting the next.
    ASSERT_TRUE(keyboard.useLayout(1) && keyboard.tap(KEY_RIGHTCTRL));
    ASSERT_TRUE(target->waitForText("a/")) << programLog();
    ASSERT_TRUE(keyboard.useLayout(0));
    ASSERT_TRUE(startsRecording([&] { ASSERT_TRUE(keyboard.tap(KEY_RIGHTCTRL)); })) << programLog();
    speak("testing the dictation from end to end");
    ASSERT_TRUE(keyboard.tap(KEY_RIGHTCTRL));
    ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") >= 1; }, 30s))
        << programLog();
    ASSERT_TRUE(target->waitForField([](const auto& field) {
        return field.text.find(test::scriptedModelText()) != std::string::npos;
    })) << programLog();
    const std::string text = target->finish();
    EXPECT_TRUE(text.starts_with("a/")) << text;
    EXPECT_EQ(server->requestCount("completion_process_with_usage"), 1) << programLog();
    // The compositor tells the program of its bindings in order: a binding run by the slash's
    // tap would have come before the ones that made this recording.
    const std::string log = programLog();
    EXPECT_EQ(test::occurrences(log, "Recording started"), 1) << log;
}

// The configuration gives the keyboards two layouts, the second a Brazilian ThinkPad one with a
// slash on the right Ctrl key. On the hotkey step, with Right Ctrl chosen, a switch to the second
// is told as on X11 (the key starts nothing there); back on the first the hotkey is taken again,
// and the next switch to the second is told again.
TEST_F(SwayDictationTest, ALayoutThatGivesRightCtrlAnotherJobIsTold) {
    SwayConfigLines lines("input type:keyboard xkb_layout us,br\ninput type:keyboard xkb_variant ,thinkpad\n");
    test::LayoutKeyboard keyboard("us,br", ",thinkpad");
    ASSERT_TRUE(keyboard.ready());
    ASSERT_TRUE(keyboard.useLayout(0));
    seed(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The card is pressed through its accessible, wherever the focus is (a window of the program's
    // own shows a notice where the notification service did not take it).
    ASSERT_TRUE(waitUntil([&] { return pressButton(pid, "Use the Right Ctrl Key"); }, 30s)) << programLog();
    const std::string changed = "The keyboard layout changed; the hotkeys are taken again.";
    const std::string told = "Notification: The hotkey Right Ctrl does not work with this keyboard layout: Pressing it "
                             "does not start a dictation: the keyboard layout in use gives the Right Ctrl key another job.";
    ASSERT_TRUE(keyboard.useLayout(1));
    ASSERT_TRUE(waitForLog(told)) << run("swaymsg -t get_inputs") << "\n" << programLog();
    ASSERT_TRUE(keyboard.useLayout(0));
    ASSERT_TRUE(waitForLog(changed, 2)) << programLog();
    ASSERT_TRUE(keyboard.useLayout(1));
    EXPECT_TRUE(waitForLog(told, 2)) << programLog();
}

// The installed packages (the package tests install them and set ZD_INSTALLED_PACKAGE): the
// commands the installed program shows in a Wayland session run as it shows them, taken from its
// own windows and notices. In sway, Preferences' line for starting it at login (sway runs an exec
// line's command with sh -c); with the same session named as GNOME's or KDE's, where the hotkey
// reaches it only from X11 windows, the hotkey step's command for the desktop's own shortcut and
// the no-tray notice's. The command of a desktop does not depend on its compositor, which here
// is sway's, without its IPC. (In sway and in X11 the installed program's no-tray notice names the
// applications menu, not a command.)
class InstalledPackageInSwayTest : public SwayDictationTest {
protected:
    void SetUp() override {
        if (!std::getenv("ZD_INSTALLED_PACKAGE")) GTEST_SKIP() << "the packages are not installed (the package tests run this)";
        SwayDictationTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        programPath = "/usr/bin/ZantiqDictation";
        ASSERT_TRUE(fs::exists(programPath));
    }

    // The body of the notice titled `title` as the program's log gives it ("Notification: TITLE:
    // BODY", the body up to the log's next line).
    std::string noticeBody(const std::string& title) const {
        const std::string log = programLog();
        const std::string mark = "Notification: " + title + ": ";
        const auto at = log.find(mark);
        if (at == std::string::npos) return "";
        const auto lineStart = log.rfind('\n', at) + 1;  // npos + 1 is 0
        const std::string prefix = log.substr(lineStart, log.find("] ", lineStart) + 2 - lineStart);
        const auto from = at + mark.size();
        const auto next = log.find("\n" + prefix, from);
        return log.substr(from, next == std::string::npos ? std::string::npos : next - from);
    }

    // Runs each command shown in `text` as sh runs it, expecting one at least; the words of each
    // are added to `seen`.
    void runEachShown(const std::string& where, const std::string& text, std::vector<std::vector<std::string>>& seen) {
        SCOPED_TRACE(where + ":\n" + text);
        EXPECT_FALSE(test::commandsIn(text).empty()) << "no command shown";
        for (std::string command : test::commandsIn(text)) {
            // sway runs what follows exec with sh -c, as a terminal does.
            if (command.starts_with("exec ")) command.erase(0, 5);
            test::expectRunsAsShown(command);
            seen.push_back(test::wordsOf(command));
        }
    }
};

TEST_F(InstalledPackageInSwayTest, TheCommandsItShowsRunAsShown) {
    std::vector<std::vector<std::string>> seen;
    seed(std::nullopt);
    for (const std::string desktop : {"GNOME", "KDE"}) {
        SCOPED_TRACE(desktop);
        environmentLeftOut = {"QT_QPA_PLATFORM", "SWAYSOCK"};
        programEnvironment = {"XDG_CURRENT_DESKTOP=" + desktop};
        ASSERT_NO_FATAL_FAILURE(startProgram());
        // Without a stored hotkey the set-up opens at the hotkey step, whose note gives the command
        // for the desktop's own shortcut.
        std::string step;
        ASSERT_TRUE(waitUntil([&] {
            step = shownTexts(pid);
            return step.find("Select Your Recording Hotkey") != std::string::npos && !test::commandsIn(step).empty();
        }, 30s)) << step << "\n" << programLog();
        runEachShown(desktop + "'s hotkey step", step, seen);
        ASSERT_TRUE(waitForLog("Notification: Zantiq Dictation is running without a tray icon: ")) << programLog();
        runEachShown(desktop + "'s no-tray notice", noticeBody("Zantiq Dictation is running without a tray icon"), seen);
        stopProgram();
    }
    // In sway, Preferences gives the line of its configuration that starts the program at login.
    environmentLeftOut = {"QT_QPA_PLATFORM"};
    programEnvironment.clear();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_FALSE(test::aWatchedProcessEnded());
    EXPECT_EQ(run("'" + programPath.string() + "' --preferences; echo $?"), "0");
    std::string general;
    ASSERT_TRUE(waitUntil([&] {
        general = shownTexts(pid);
        return general.find("sway starts programs at login") != std::string::npos;
    }, 30s)) << general << "\n" << programLog();
    runEachShown("sway's login line", general, seen);

    // Each form was among them: the program by its installed path, alone and with --toggle.
    for (const std::vector<std::string>& form : {std::vector<std::string>{"/usr/bin/ZantiqDictation"},
                                                 std::vector<std::string>{"/usr/bin/ZantiqDictation", "--toggle"}})
        EXPECT_NE(std::find(seen.begin(), seen.end(), form), seen.end()) << form.back();
}

}  // namespace
}  // namespace zd
