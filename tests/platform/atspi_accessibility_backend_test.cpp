#include "platform/linux/atspi/atspi_accessibility_backend.h"

#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/desktop_program.h"
#include "platform/linux/atspi/atspi_thread.h"
#include "support/fake_workspace.h"
#include "support/qt_desktop_fixture.h"
#include "support/session_backends.h"
#include "support/services.h"
#include "support/stopped_program.h"
#include "support/text_target_process.h"
#include "support/wait.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xlib.h>

namespace zd {
namespace {

using test::TextTargetProcess;

class AtspiAccessibilityBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZD_REQUIRE_SERVICE(test::hasDisplay(), "an X display (DISPLAY)");
        ZD_REQUIRE_SERVICE(test::hasAtspi(), "the AT-SPI bus");
        lock_.emplace();
    }
    void TearDown() override { lock_.reset(); }
    std::optional<test::DesktopLock> lock_;

    // The target's field once it is reachable over AT-SPI (registration takes a moment).
    // `refocus`, when given, is called again every second while no field shows: a program that took
    // the keyboard before its accessibility bridge was up may never report the focus it has.
    AccessiblePtr focusedField(AtspiAccessibilityBackend& backend, const std::string& expectedRole,
                           const std::function<void()>& refocus = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string last = "nothing asked";
        for (int round = 1; std::chrono::steady_clock::now() < deadline; ++round) {
            if (refocus && round % 20 == 0) refocus();
            auto element = backend.focusedElement();
            if (element && *element) {
                auto role = (*element)->propertyValue(AccessibleProperty::role);
                if (role && std::get<std::string>(*role) == expectedRole) return *element;
                last = role ? "a focused " + std::get<std::string>(*role) : "a focused element without a role";
            } else {
                last = element ? "no focused element" : "error " + std::to_string(element.error());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no focused " << expectedRole << " within 30 s; the last answer: " << last;
        return nullptr;
    }

    // Gives the X input focus to the process's visible window, as a window manager does on a
    // click, and waits until it has it; then clicks into the middle of the window, as a user
    // does: its top left corner is an editor's menu bar, where a click opens a menu that then
    // holds the focus.
    static void focusWindowOf(pid_t pid) {
        const std::string command =
            "w=$(xdotool search --sync --all --onlyvisible --pid " + std::to_string(pid) + " --name '' | head -n 1) && "
            "eval \"$(xdotool getwindowgeometry --shell \"$w\")\" && "
            "xdotool windowfocus --sync \"$w\" mousemove --window \"$w\" $((WIDTH / 2)) $((HEIGHT / 2)) click 1 "
            ">/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Whether the process has joined the accessibility bus. A program announces itself there a
    // moment after its window shows, on a busy machine well after; until then the backend cannot
    // ask it and searches every application instead.
    static bool joinsTheAccessibilityBus(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        return test::waitUntil([&] {
            // libatspi is used on its one thread in this process, as the backend does.
            return (*test::sessionThreads().accessibility)
                                    .call<bool>("the accessibility registry", "the test's list", deadline, [pid] {
                                        AtspiAccessible* desktop = atspi_get_desktop(0);
                                        bool found = false;
                                        const int count = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
                                        for (int i = 0; i < count && !found; ++i) {
                                            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                                            found = app && static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid;
                                            if (app) g_object_unref(app);
                                        }
                                        if (desktop) g_object_unref(desktop);
                                        return found;
                                    })
                                    .value_or(false);
        }, std::chrono::seconds(30), [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    }

    template <class T>
    static std::optional<T> read(const AccessiblePtr& element, std::string_view name) {
        auto value = element->propertyValue(name);
        if (!value) return std::nullopt;
        if (auto* typed = std::get_if<T>(&*value)) return *typed;
        return std::nullopt;
    }
};

TEST_F(AtspiAccessibilityBackendTest, ReadsALineEditWithAnEmojiBeforeTheCaret) {
    // "Hi 😀 there": the caret after the emoji is character 4 for AT-SPI, unit 5 in UTF-16.
    TextTargetProcess target({"--widget", "line", "--text", "Hi 😀 there", "--caret", "5", "--title", "Compose"});
    ASSERT_TRUE(target.waitUntilReady());
    AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, test::sessionBackends().workspace);
    AccessiblePtr field = focusedField(backend, "AXTextField");
    ASSERT_TRUE(field) << "no focused text field over AT-SPI";

    EXPECT_EQ(read<std::string>(field, AccessibleProperty::value), "Hi 😀 there");
    EXPECT_EQ(read<TextRange>(field, AccessibleProperty::selectedTextRange), (TextRange{5, 0}));
    EXPECT_EQ(read<std::string>(field, AccessibleProperty::selectedText), "");
    EXPECT_EQ(read<bool>(field, AccessibleProperty::editable), true);

    // Up through the parents to the window and its title.
    AccessiblePtr node = field;
    std::optional<std::string> title;
    for (int i = 0; node && i < 20 && !title; ++i) {
        if (read<std::string>(node, AccessibleProperty::role) == "AXWindow") title = read<std::string>(node, AccessibleProperty::title);
        auto up = read<AccessiblePtr>(node, AccessibleProperty::parent);
        node = up ? *up : nullptr;
    }
    EXPECT_EQ(title, "Compose");
    auto window = read<AccessiblePtr>(field, AccessibleProperty::window);
    ASSERT_TRUE(window);
    EXPECT_EQ(read<std::string>(*window, AccessibleProperty::title), "Compose");
}

TEST_F(AtspiAccessibilityBackendTest, ReadsASelectionInATextEdit) {
    TextTargetProcess target({"--widget", "text", "--text", "a😀b and more", "--select", "1:3"});
    ASSERT_TRUE(target.waitUntilReady());
    AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, test::sessionBackends().workspace);
    AccessiblePtr field = focusedField(backend, "AXTextArea");
    ASSERT_TRUE(field) << "no focused text area over AT-SPI";
    EXPECT_EQ(read<std::string>(field, AccessibleProperty::selectedText), "😀");
    EXPECT_EQ(read<TextRange>(field, AccessibleProperty::selectedTextRange), (TextRange{1, 2}));
}

TEST_F(AtspiAccessibilityBackendTest, NeverReadsAPasswordField) {
    TextTargetProcess target({"--widget", "password", "--text", "hunter2", "--caret", "3"});
    ASSERT_TRUE(target.waitUntilReady());
    AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, test::sessionBackends().workspace);
    AccessiblePtr field = focusedField(backend, "AXTextField");
    ASSERT_TRUE(field) << "no focused password field over AT-SPI";
    for (auto name : {AccessibleProperty::value, AccessibleProperty::selectedText, AccessibleProperty::selectedTextRange}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(field->propertyValue(name).has_value());
    }
}

TEST_F(AtspiAccessibilityBackendTest, AsksTheApplicationOfTheActiveWindow) {
    // Two programs, the keyboard on the second's window. Whether the first still shows a focused
    // field depends on how its toolkit took the focus change (on an idle machine it often does), so
    // only the active window's process tells which one the user works in: asked for the first, the
    // backend answers the first's field or none, never the second's.
    TextTargetProcess first({"--widget", "line", "--text", "first"});
    ASSERT_TRUE(first.waitUntilReady());
    TextTargetProcess second({"--widget", "line", "--text", "second"});
    ASSERT_TRUE(second.waitUntilReady());
    auto workspace = std::make_shared<test::FakeWorkspace>();
    // The row is about which application is asked, not how fast: a loaded machine's Qt programs
    // can take longer than the product's second to answer, and would be skipped meanwhile.
    AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, workspace, std::chrono::seconds(20));
    ASSERT_TRUE(joinsTheAccessibilityBus(first.pid()));
    ASSERT_TRUE(joinsTheAccessibilityBus(second.pid()));
    focusWindowOf(second.pid());

    for (const auto* target : {&second, &first, &second}) {
        workspace->setFrontProcess(target->pid());
        if (target == &first) {
            auto element = backend.focusedElement();
            ASSERT_TRUE(element.has_value());
            if (*element) {
                EXPECT_EQ(read<std::string>(*element, AccessibleProperty::value), "first");
            }
            continue;
        }
        AccessiblePtr field = focusedField(backend, "AXTextField", [&] { focusWindowOf(second.pid()); });
        ASSERT_TRUE(field);
        EXPECT_EQ(read<std::string>(field, AccessibleProperty::value), "second");
    }

    // A program that joins after the backend has learnt the others' processes.
    TextTargetProcess third({"--widget", "line", "--text", "third"});
    ASSERT_TRUE(third.waitUntilReady());
    ASSERT_TRUE(joinsTheAccessibilityBus(third.pid()));
    focusWindowOf(third.pid());
    workspace->setFrontProcess(third.pid());
    AccessiblePtr field = focusedField(backend, "AXTextField", [&] { focusWindowOf(third.pid()); });
    ASSERT_TRUE(field);
    EXPECT_EQ(read<std::string>(field, AccessibleProperty::value), "third");
    // The element tells whose it is, so that it can be matched to the window with the keyboard.
    EXPECT_EQ(read<long>(field, AccessibleProperty::pid), static_cast<long>(third.pid()));

    // No window manager, or a process that is not on the accessibility bus: every application is
    // searched and a focused field is still found.
    for (std::optional<int> pid : {std::optional<int>(), std::optional<int>(999999)}) {
        workspace->setFrontProcess(pid);
        EXPECT_TRUE(focusedField(backend, "AXTextField"));
    }
}

// Keyboard focus moves made with the X server, each complete once the application that owns the
// window says over AT-SPI that it handled it. Qt keeps a window active when the focus comes back
// within 100 ms of leaving, so a quicker round trip is no focus change at all and sends no event.
// The focus leaves for a small window of the test's own that no window manager handles (a
// window manager gives a focus sent to the root window straight back to the last window).
class FocusMoves {
public:
    explicit FocusMoves(pid_t pid) : pid_(pid), display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        int revert = 0;
        XGetInputFocus(display_, &window_, &revert);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = StructureNotifyMask;
        elsewhere_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(display_, elsewhere_);
        XEvent event;
        do XWindowEvent(display_, elsewhere_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
    }
    ~FocusMoves() {
        if (!display_) return;
        if (elsewhere_) XDestroyWindow(display_, elsewhere_);
        XCloseDisplay(display_);
    }
    FocusMoves(const FocusMoves&) = delete;
    FocusMoves& operator=(const FocusMoves&) = delete;

    // The focus leaves the application's window or comes back to it.
    bool away() { return move(elsewhere_, false); }
    bool back() { return move(window_, true); }

private:
    bool move(Window to, bool active) {
        if (!display_ || window_ == 0 || to == 0) return false;
        XSetInputFocus(display_, to, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
        return test::waitUntil([&] { return windowIsActive() == active; }, std::chrono::seconds(30));
    }

    // Whether the application says over AT-SPI that one of its windows is active.
    std::optional<bool> windowIsActive() const {
        return (*test::sessionThreads().accessibility)
            .call<std::optional<bool>>("the test's application", "its active window",
                                       std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                       [pid = pid_] { return activeOn(pid); })
            .value_or(std::nullopt);
    }

    // On the AtspiThread.
    static std::optional<bool> activeOn(pid_t pid) {
        std::optional<bool> active;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int count = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
        for (int i = 0; i < count && !active; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
                atspi_accessible_clear_cache(app);
                active = false;
                const int windows = atspi_accessible_get_child_count(app, nullptr);
                for (int w = 0; w < windows; ++w) {
                    AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                    if (!window) continue;
                    AtspiStateSet* states = atspi_accessible_get_state_set(window);
                    if (states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE)) active = true;
                    if (states) g_object_unref(states);
                    g_object_unref(window);
                }
            }
            if (app) g_object_unref(app);
        }
        if (desktop) g_object_unref(desktop);
        return active;
    }

    pid_t pid_;
    Display* display_;
    Window window_ = 0;
    Window elsewhere_ = 0;
};

// The application of the active window is stopped (SIGSTOP), so it cannot answer: the backend says
// that it did not answer, which is not a desktop where nothing has the focus (a paste decided on
// that would take an editor for a window that shows no field). Running again, it is found.
TEST_F(AtspiAccessibilityBackendTest, AnActiveApplicationThatDoesNotAnswerIsNotAnAbsentFocus) {
    TextTargetProcess target({"--widget", "line", "--text", "busy"});
    ASSERT_TRUE(target.waitUntilReady());
    auto workspace = std::make_shared<test::FakeWorkspace>();
    AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, workspace, std::chrono::seconds(2));
    ASSERT_TRUE(joinsTheAccessibilityBus(target.pid()));
    focusWindowOf(target.pid());
    workspace->setFrontProcess(target.pid());
    ASSERT_TRUE(focusedField(backend, "AXTextField", [&] { focusWindowOf(target.pid()); }));
    {
        test::StoppedProgram stopped(target.pid());
        ASSERT_TRUE(stopped.stopped());
        const auto element = backend.focusedElement();
        ASSERT_FALSE(element.has_value()) << "a stopped application taken for one without a focus";
        EXPECT_EQ(element.error(), AccessibleError::cannotComplete);
    }
    EXPECT_TRUE(focusedField(backend, "AXTextField"));
}

// Without the window manager's word every application may be asked whether it has the active
// window. One that cannot answer (stopped with SIGSTOP), listed before the one the user works in,
// never makes the backend say that nothing has the focus: the application where the focus was
// last found is asked first, and an answer that could not be had is unknown, not none.
TEST_F(AtspiAccessibilityBackendTest, AnApplicationThatDoesNotAnswerHidesNoOtherFocus) {
    TextTargetProcess stopped({"--widget", "line", "--text", "stopped"});
    ASSERT_TRUE(stopped.waitUntilReady());
    ASSERT_TRUE(joinsTheAccessibilityBus(stopped.pid()));
    TextTargetProcess used({"--widget", "line", "--text", "used"});
    ASSERT_TRUE(used.waitUntilReady());
    ASSERT_TRUE(joinsTheAccessibilityBus(used.pid()));
    auto workspace = std::make_shared<test::FakeWorkspace>();
    workspace->setFrontProcess(std::nullopt);
    AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, workspace);
    focusWindowOf(used.pid());
    AccessiblePtr field = focusedField(backend, "AXTextField", [&] { focusWindowOf(used.pid()); });
    ASSERT_TRUE(field);
    EXPECT_EQ(read<std::string>(field, AccessibleProperty::value), "used");

    test::StoppedProgram stop(stopped.pid());
    ASSERT_TRUE(stop.stopped());
    const auto element = backend.focusedElement();
    ASSERT_FALSE(element.has_value() && !*element) << "a focused field taken for none";
    if (element) {
        EXPECT_EQ(read<std::string>(*element, AccessibleProperty::value), "used");
    } else {
        EXPECT_EQ(element.error(), AccessibleError::cannotComplete);
    }
    field = focusedField(backend, "AXTextField");
    ASSERT_TRUE(field);
    EXPECT_EQ(read<std::string>(field, AccessibleProperty::value), "used");
}

// The program's main thread runs the process's default GLib context (Qt's event loop does).
// libatspi talks to a GTK application over a connection of its own and attaches it to that
// context, whatever context it was given: the main loop then read replies meant for the
// accessibility thread, whose question waited on until libatspi's limit, and an application
// that had answered at once was taken for a silent one. Once asked, the application's connection
// is watched by the accessibility thread alone.
TEST_F(AtspiAccessibilityBackendTest, TheMainLoopDoesNotWatchAnApplicationsConnection) {
    ZD_REQUIRE_SERVICE(!test::run("command -v mousepad").empty(), "mousepad");
    const auto folder = std::filesystem::temp_directory_path() / ("zd-atspi-main-loop-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "notes.txt";
    std::ofstream(file) << "asked";
    {
        test::DesktopProgram editor("mousepad '" + file.string() + "'", folder / "mousepad.log");
        ASSERT_TRUE(editor.waitForWindow("notes"));
        ASSERT_TRUE(joinsTheAccessibilityBus(editor.pid()));
        auto workspace = std::make_shared<test::FakeWorkspace>();
        workspace->setFrontProcess(editor.pid());
        AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, workspace, std::chrono::seconds(3));
        AccessiblePtr field;
        ASSERT_TRUE(test::waitUntil([&] {
            auto element = backend.focusedElement();
            if (element && *element && read<std::string>(*element, AccessibleProperty::value) == "asked") field = *element;
            else focusWindowOf(editor.pid());
            return field != nullptr;
        }, std::chrono::seconds(30))) << "mousepad's document never had the focus";
        ASSERT_TRUE(read<std::string>(field, AccessibleProperty::value));

        // The editor's own connection, as libatspi holds it once it has made it (a moment after
        // the first question), asked again until then.
        int connection = -1;
        test::waitUntil([&] {
            (void)read<std::string>(field, AccessibleProperty::value);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            connection = (*test::sessionThreads().accessibility).call<int>("the test", "the editor's connection", deadline,
                                                         [pid = editor.pid()] {
                int fd = -1;
                AtspiAccessible* desktop = atspi_get_desktop(0);
                for (guint i = 0; desktop && desktop->children && i < desktop->children->len && fd < 0; ++i) {
                    auto* app = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i));
                    if (!app || static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) != pid) continue;
                    DBusConnection* bus = app->parent.app ? app->parent.app->bus : nullptr;
                    if (bus && bus != atspi_get_a11y_bus()) dbus_connection_get_unix_fd(bus, &fd);
                }
                if (desktop) g_object_unref(desktop);
                return fd;
            }).value_or(-1);
            return connection >= 0;
        }, std::chrono::seconds(10));
        ASSERT_GE(connection, 0) << "mousepad offered no connection of its own";

        // What the main loop would wait on now.
        GMainContext* context = g_main_context_default();
        ASSERT_TRUE(g_main_context_acquire(context));
        gint priority = 0;
        g_main_context_prepare(context, &priority);
        std::vector<GPollFD> watched(64);
        gint timeout = 0;
        const gint count = g_main_context_query(context, G_MAXINT, &timeout, watched.data(), static_cast<gint>(watched.size()));
        watched.resize(static_cast<std::size_t>(std::min<gint>(count, 64)));
        g_main_context_check(context, G_MAXINT, watched.data(), static_cast<gint>(watched.size()));
        g_main_context_release(context);
        for (const GPollFD& fd : watched)
            EXPECT_NE(fd.fd, connection) << "the main loop watches the editor's connection";
    }
    std::filesystem::remove_all(folder);
}

TEST_F(AtspiAccessibilityBackendTest, ReportsFocusMovesWhileObserved) {
    // The observation begins before the other application starts, and while it runs (as when a
    // dictation starts): the application learns of the listener either way.
    for (const bool observedFirst : {true, false}) {
        SCOPED_TRACE(observedFirst ? "observed before the application started" : "observed while it runs");
        AtspiAccessibilityBackend backend(test::sessionThreads().accessibility, test::sessionBackends().workspace);
        std::atomic<int> changes{0};
        std::shared_ptr<void> observation;
        auto observe = [&] { observation = backend.observeFocusChanges([&] { ++changes; }); };
        if (observedFirst) observe();
        TextTargetProcess target({"--widget", "line", "--text", "focus"});
        ASSERT_TRUE(target.waitUntilReady());
        ASSERT_TRUE(joinsTheAccessibilityBus(target.pid()));
        if (!observedFirst) observe();
        ASSERT_TRUE(observation);
        // The registry tells the running applications of a new listener before it answers the
        // registration, so an application that answers a request after that sends the events.
        ASSERT_TRUE(focusedField(backend, "AXTextField"));

        // The events of the window's activation at the start may come or not (the application's
        // accessibility bridge can start after its window shows): each move counts from where it begins.
        FocusMoves moves(target.pid());
        int before = changes;
        ASSERT_TRUE(moves.away()) << "the window stays active";
        EXPECT_TRUE(test::waitUntil([&] { return changes > before; }, std::chrono::seconds(30))) << "no event for the focus leaving";
        before = changes;
        ASSERT_TRUE(moves.back()) << "the window is not active again";
        EXPECT_TRUE(test::waitUntil([&] { return changes > before; }, std::chrono::seconds(30))) << "no event for the focus coming back";

        // Once the token is gone, nothing more is reported.
        observation.reset();
        test::waitUntil([] { return false; }, std::chrono::milliseconds(300));  // what was already under way
        const int seen = changes;
        ASSERT_TRUE(moves.away());
        ASSERT_TRUE(moves.back());
        test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(changes, seen);
    }
}

}  // namespace
}  // namespace zd
