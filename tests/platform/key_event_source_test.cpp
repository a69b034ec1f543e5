// The X11 RECORD observer and the XTEST poster against a real display (Xvfb in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_event_source.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/atspi/linux_accessibility_trust.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/linux/x11/x11_workspace.h"
#include "support/session_backends.h"
#include "support/desktop_input.h"
#include "support/services.h"
#include "support/text_target_process.h"
#include "support/wait.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>

namespace zd {
namespace {

using namespace std::chrono_literals;


struct Recorded {
    int type;
    uint16_t keyCode;
    uint64_t flags;
    bool autorepeat;
    bool operator==(const Recorded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Recorded& r) {
    return os << "{type " << r.type << ", key " << r.keyCode << ", flags 0x" << std::hex << r.flags << std::dec
              << (r.autorepeat ? ", repeat}" : "}");
}

// Collects the events of the keys a test posts; other tests of the same display may type at the
// same time (pastes, text), so keys outside the set are left out.
class Collector {
public:
    void add(const KeyEvent& e) {
        if (e.keyCode != 58 && e.keyCode != 56 && e.keyCode != 49 && e.keyCode != 62 && e.keyCode != 63 && e.keyCode != 53)
            return;
        std::lock_guard lock(mutex_);
        events_.push_back({e.type, e.keyCode, e.flags, e.autorepeat});
        cv_.notify_all();
    }
    std::vector<Recorded> waitFor(std::size_t count, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Recorded> events_;
};

constexpr uint16_t kOption = 58, kSpace = 49, kEscape = 53, kControlRight = 62;

// What the recorded events mean is the translator's (key_translator_test); this is the plumbing:
// RECORD's events reach the translator in order, with the server's modifier state, and its
// results reach the handler, the held-back releases included.
TEST(X11KeyEventSource, DeliversTranslatedEventsOfSyntheticKeys) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    auto source = test::sessionBackends().makeKeyEventSource();
    Collector collected;
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { collected.add(e); }, [] {}));
    auto poster = test::sessionBackends().keyPoster;
    ASSERT_TRUE(poster->postKeyStroke(kSpace, KeyMap::optionFlag));
    ASSERT_TRUE(poster->postKeyStroke(kControlRight, 0));

    const std::vector<Recorded> expected{
        {KeyEvent::flagsChanged, kOption, KeyMap::optionFlag, false},
        {KeyEvent::keyDown, kSpace, KeyMap::optionFlag, false},
        {KeyEvent::keyUp, kSpace, KeyMap::optionFlag, false},
        {KeyEvent::flagsChanged, kOption, 0, false},
        {KeyEvent::flagsChanged, kControlRight, KeyMap::controlFlag, false},
        {KeyEvent::flagsChanged, kControlRight, 0, false},
        {KeyEvent::flagsChanged, KeyMap::keyCodeFn, KeyMap::fnFlag, false},
        {KeyEvent::flagsChanged, KeyMap::keyCodeFn, 0, false},
    };
    EXPECT_EQ(collected.waitFor(expected.size()), expected);
    source->stop();
    EXPECT_FALSE(source->isRunning());
}

TEST(X11KeyEventSource, RestartsAfterStopAndSeesNothingWhileStopped) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    auto source = test::sessionBackends().makeKeyEventSource();
    Collector first, second;
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { first.add(e); }, [] {}));
    source->stop();
    test::sessionBackends().keyPoster->postKeyStroke(kEscape, 0);
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { second.add(e); }, [] {}));
    test::sessionBackends().keyPoster->postKeyStroke(kSpace, 0);
    auto events = second.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keyCode, kSpace);
    EXPECT_TRUE(first.waitFor(1, 100ms).empty());
}

TEST(X11KeyGrab, GrabbedCombinationIsObservedButNeverTypedAndRefusedToASecondClient) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    using Grab = KeyEventSource::Grab;
    // Shift+Space: it types a space unless grabbed, and no window manager of the CI binds it (Alt+Space
    // is openbox's window menu).
    auto ours = test::sessionBackends().makeKeyEventSource();
    auto desktop = test::sessionBackends().makeKeyEventSource();  // stands for a desktop that binds the combination
    EXPECT_EQ(ours->grabKey(kSpace, KeyMap::shiftFlag), Grab::notGrabbable);  // not observing yet
    Collector collected;
    ASSERT_TRUE(ours->start([&](const KeyEvent& e) { collected.add(e); }, [] {}));
    ASSERT_TRUE(desktop->start([](const KeyEvent&) {}, [] {}));
    ASSERT_EQ(ours->grabKey(kSpace, KeyMap::shiftFlag), Grab::grabbed);
    EXPECT_EQ(desktop->grabKey(kSpace, KeyMap::shiftFlag), Grab::takenByDesktop);
    EXPECT_EQ(ours->grabKey(KeyMap::keyCodeFn, 0), Grab::notGrabbable);  // a modifier alone stays listen-only

    {
        test::TextTargetProcess target({"--widget", "line"});
        ASSERT_TRUE(target.waitUntilReady());
        auto poster = test::sessionBackends().keyPoster;
        ASSERT_TRUE(poster->postKeyStroke(kSpace, KeyMap::shiftFlag));
        const auto events = collected.waitFor(4);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[1], (Recorded{KeyEvent::keyDown, kSpace, KeyMap::shiftFlag, false}));
        // A key typed after the combination arrives behind anything the combination could have
        // typed.
        ASSERT_TRUE(poster->postKeyStroke(0, 0));  // "a"
        target.waitForField([](const auto& field) { return field.text.find('a') != std::string::npos; });
        const std::string text = target.finish();
        EXPECT_EQ(text.find(' '), std::string::npos) << "[" << text << "]";
    }

    // Given back, the combination is free for the other client.
    ours->ungrabKey(kSpace, KeyMap::shiftFlag);
    EXPECT_EQ(desktop->grabKey(kSpace, KeyMap::shiftFlag), Grab::grabbed);
    desktop->stop();  // the grabs end with the observation
    EXPECT_EQ(ours->grabKey(kSpace, KeyMap::shiftFlag), Grab::grabbed);
    ours->stop();
}

// The display's layout, set with setxkbmap for a test and put back after it.
class LayoutSwitch {
public:
    LayoutSwitch() : before_(test::run("setxkbmap -query | awk '/^layout/ {print $2}'")) {}
    ~LayoutSwitch() { set(before_.empty() ? "us" : before_); }
    static void set(const std::string& layout, const std::string& variant = "") {
        test::run("setxkbmap -layout '" + layout + "' -variant '" + variant + "'");
    }

private:
    std::string before_;
};

// Counts the layout announcements of a source and waits for the next ones. Made before the
// source it listens to, so that it outlives the source's last call.
class LayoutAnnouncements {
public:
    void listenTo(KeyEventSource& source) {
        source.setLayoutHandler([this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // True once `atLeast` announcements have come.
    bool waitFor(int atLeast) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::stretched(30s), [&] { return count_ >= atLeast; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// The space bar is Space under a layout where it types a Tibetan tsheg, and stays the grabbed
// hotkey's key after a switch: the source reads the new layout, gives its grabs back and says so,
// and a grab taken again holds under the new layout. Right Ctrl, made Hanja by a Korean layout,
// is told as a problem until a layout gives it back; the paste key V is postable only where a
// first level has it.
TEST(X11KeyGrab, TheSameKeysHoldAcrossALayoutSwitch) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    ZD_REQUIRE_SERVICE(!test::run("command -v setxkbmap").empty(), "setxkbmap");
    using Grab = KeyEventSource::Grab;
    LayoutSwitch restore;
    LayoutSwitch::set("bt");
    LayoutAnnouncements announced;
    auto source = test::sessionBackends().makeKeyEventSource();
    announced.listenTo(*source);
    Collector collected;
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { collected.add(e); }, [] {}));
    EXPECT_EQ(source->layoutProblem(kSpace, KeyMap::shiftFlag), std::nullopt);
    EXPECT_FALSE(test::sessionBackends().keyPoster->canPost(KeyMap::keyCodeV));  // no Latin letters
    ASSERT_EQ(source->grabKey(kSpace, KeyMap::shiftFlag), Grab::grabbed);
    test::pressPlaces({"LFSH", "SPCE"});
    auto events = collected.waitFor(2);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1], (Recorded{KeyEvent::keyDown, kSpace, KeyMap::shiftFlag, false}));

    LayoutSwitch::set("kr", "kr104");
    ASSERT_TRUE(announced.waitFor(1));
    EXPECT_EQ(source->layoutProblem(KeyMap::keyCodeFn, 0),
              std::optional<std::string>("the keyboard layout in use gives the Right Ctrl key another job"));

    LayoutSwitch::set("us");
    ASSERT_TRUE(announced.waitFor(2));
    EXPECT_EQ(source->layoutProblem(KeyMap::keyCodeFn, 0), std::nullopt);
    EXPECT_TRUE(test::sessionBackends().keyPoster->canPost(KeyMap::keyCodeV));
    ASSERT_EQ(source->grabKey(kSpace, KeyMap::shiftFlag), Grab::grabbed);
    {
        test::TextTargetProcess target({"--widget", "line"});
        ASSERT_TRUE(target.waitUntilReady());
        test::pressPlaces({"LFSH", "SPCE"});
        events = collected.waitFor(6);
        ASSERT_GE(events.size(), 6u);
        EXPECT_EQ(events[5], (Recorded{KeyEvent::keyDown, kSpace, KeyMap::shiftFlag, false}));
        ASSERT_TRUE(test::sessionBackends().keyPoster->postKeyStroke(0, 0));  // "a", behind anything the grab let through
        target.waitForField([](const auto& field) { return field.text.find('a') != std::string::npos; });
        const std::string text = target.finish();
        EXPECT_EQ(text.find(' '), std::string::npos) << "[" << text << "]";
    }
    source->stop();
}

// Locks the keyboard's group, as a desktop's layout switch does, and waits until the server has it.
void lockGroup(unsigned group) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(XkbLockGroup(display, XkbUseCoreKbd, group));
    XkbStateRec state{};
    ASSERT_EQ(XkbGetState(display, XkbUseCoreKbd, &state), Success);  // a round trip: the lock is in
    EXPECT_EQ(static_cast<unsigned>(state.locked_group), group);
    XCloseDisplay(display);
}

unsigned groupInUse() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    XCloseDisplay(display);
    return state.group;
}

// Two layouts switched by group: what the keys are follows the group in use, at each switch. The
// ThinkPad Brazilian layout's Right Ctrl types a slash, so it is no Right Ctrl while that group is
// in use; the Russian group has no V to paste with; back in the US group both come back.
TEST(X11KeyGrab, TheKeysFollowTheGroupInUse) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    ZD_REQUIRE_SERVICE(!test::run("command -v setxkbmap").empty(), "setxkbmap");
    struct Restore {
        LayoutSwitch layout;
        ~Restore() { lockGroup(0); }
    } restore;
    LayoutSwitch::set("us,br", ",thinkpad");
    lockGroup(0);
    LayoutAnnouncements announced;
    auto source = test::sessionBackends().makeKeyEventSource();
    announced.listenTo(*source);
    Collector collected;
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { collected.add(e); }, [] {}));
    const auto anotherJob = std::optional<std::string>("the keyboard layout in use gives the Right Ctrl key another job");
    EXPECT_EQ(source->layoutProblem(KeyMap::keyCodeFn, 0), std::nullopt);

    int seen = announced.count();
    lockGroup(1);
    ASSERT_TRUE(announced.waitFor(++seen));
    EXPECT_EQ(source->layoutProblem(KeyMap::keyCodeFn, 0), anotherJob);
    EXPECT_TRUE(test::sessionBackends().keyPoster->canPost(KeyMap::keyCodeV));
    // Tapped, the slash key is no Right Ctrl: nothing of it reaches the hotkeys.
    test::pressPlaces({"RCTL"});
    test::pressPlaces({"LFSH"});  // a key the collector keeps, behind it
    auto events = collected.waitFor(2);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], (Recorded{KeyEvent::flagsChanged, 56, KeyMap::shiftFlag, false}));

    seen = announced.count();
    LayoutSwitch::set("us,ru");
    ASSERT_TRUE(announced.waitFor(++seen));
    if (groupInUse() != 1) {
        seen = announced.count();
        lockGroup(1);
        ASSERT_TRUE(announced.waitFor(++seen));
    }
    EXPECT_FALSE(test::sessionBackends().keyPoster->canPost(KeyMap::keyCodeV));
    EXPECT_EQ(source->layoutProblem(KeyMap::keyCodeFn, 0), std::nullopt);

    seen = announced.count();
    lockGroup(0);
    ASSERT_TRUE(announced.waitFor(++seen));
    EXPECT_TRUE(test::sessionBackends().keyPoster->canPost(KeyMap::keyCodeV));
    source->stop();
}

// The key grabs that any client gives back (X_UngrabKey requests), as the server sees them, from
// the recording's start until finish(). Its own two connections.
class UngrabRecorder {
public:
    UngrabRecorder() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
        if (!control_ || !data_) return;
        XRecordRange* range = XRecordAllocRange();
        if (!range) return;
        range->core_requests.first = range->core_requests.last = X_UngrabKey;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (!context_ || !XRecordEnableContextAsync(data_, context_, &UngrabRecorder::onData, reinterpret_cast<XPointer>(this)))
            return;
        recording_ = pumpUntil([&] { return dataStarted_; });
    }
    ~UngrabRecorder() {
        if (context_) XRecordFreeContext(control_, context_);
        if (data_) XCloseDisplay(data_);
        if (control_) XCloseDisplay(control_);
    }
    bool recording() const { return recording_; }
    // Ends the recording once the server has sent all it recorded; the (key code, modifier mask)
    // of each request given back, or nothing when the end never came.
    std::optional<std::vector<std::pair<unsigned, unsigned>>> finish() {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        if (!pumpUntil([&] { return dataEnded_; })) return std::nullopt;
        return ungrabs_;
    }

private:
    static void onData(XPointer closure, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<UngrabRecorder*>(closure);
        if (data->category == XRecordStartOfData) self->dataStarted_ = true;
        if (data->category == XRecordEndOfData) self->dataEnded_ = true;
        if (data->category == XRecordFromClient && data->data && data->data_len * 4 >= sizeof(xUngrabKeyReq)) {
            const auto* request = reinterpret_cast<const xUngrabKeyReq*>(data->data);
            if (request->reqType == X_UngrabKey) self->ungrabs_.emplace_back(request->key, request->modifiers);
        }
        XRecordFreeData(data);
    }
    bool pumpUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            XRecordProcessReplies(data_);
            return done();
        }, 30s);
    }

    Display* control_;
    Display* data_;
    XRecordContext context_ = 0;
    bool recording_ = false;
    bool dataStarted_ = false, dataEnded_ = false;
    std::vector<std::pair<unsigned, unsigned>> ungrabs_;
};

// A layout read again (a keyboard announced anew: another device typed, the same layout set
// again, or one that keeps the space bar where it was) moves no grab of a key that stays in
// place: the grab is never given back, so a hotkey pressed meanwhile cannot reach the focused
// window. Under the new layout the combination still belongs to the source alone.
TEST(X11KeyGrab, AGrabOfAKeyTheLayoutKeepsIsNeverGivenBackMeanwhile) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    ZD_REQUIRE_SERVICE(!test::run("command -v setxkbmap").empty(), "setxkbmap");
    using Grab = KeyEventSource::Grab;
    LayoutSwitch restore;
    LayoutSwitch::set("us");
    LayoutAnnouncements announced;
    auto source = test::sessionBackends().makeKeyEventSource();
    announced.listenTo(*source);
    ASSERT_TRUE(source->start([](const KeyEvent&) {}, [] {}));
    ASSERT_EQ(source->grabKey(kSpace, KeyMap::shiftFlag), Grab::grabbed);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const unsigned spaceCode = XKeysymToKeycode(display, XK_space);
    XCloseDisplay(display);

    for (const char* layout : {"us", "de"}) {
        SCOPED_TRACE(layout);
        UngrabRecorder recorder;
        ASSERT_TRUE(recorder.recording());
        const int seen = announced.count();
        LayoutSwitch::set(layout);
        ASSERT_TRUE(announced.waitFor(seen + 1));
        const auto ungrabs = recorder.finish();
        ASSERT_TRUE(ungrabs.has_value());
        for (const auto& [key, modifiers] : *ungrabs)
            EXPECT_NE(key, spaceCode) << "the space bar's grab was given back (modifiers 0x" << std::hex << modifiers << ")";
        auto other = test::sessionBackends().makeKeyEventSource();
        ASSERT_TRUE(other->start([](const KeyEvent&) {}, [] {}));
        EXPECT_EQ(other->grabKey(kSpace, KeyMap::shiftFlag), Grab::takenByDesktop);
        other->stop();
    }
    source->stop();
}

// AltGr is no Alt of the hotkeys: under French BEPO, AltGr and the space bar type the layout's
// underscore while Alt+Space is grabbed, and the observer sees the space bar without Alt; Left Alt
// and the space bar are still the grabbed hotkey.
TEST(X11KeyGrab, AltGrAndTheSpaceBarStillTypeWhileAltSpaceIsGrabbed) {
    if (const char* wm = std::getenv("ZD_WINDOW_MANAGER"); wm && *wm) GTEST_SKIP() << "Alt+Space is the window manager's own here";
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    ZD_REQUIRE_SERVICE(!test::run("command -v setxkbmap").empty(), "setxkbmap");
    LayoutSwitch restore;
    LayoutSwitch::set("fr", "bepo");
    auto source = test::sessionBackends().makeKeyEventSource();
    Collector collected;
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { collected.add(e); }, [] {}));
    ASSERT_EQ(source->grabKey(kSpace, KeyMap::optionFlag), KeyEventSource::Grab::grabbed);
    test::TextTargetProcess target({"--widget", "line"});
    ASSERT_TRUE(target.waitUntilReady());
    test::pressPlaces({"RALT", "SPCE"});
    target.waitForField([](const auto& field) { return field.text.find('_') != std::string::npos; });
    test::pressPlaces({"LALT", "SPCE"});
    auto events = collected.waitFor(4);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], (Recorded{KeyEvent::keyDown, kSpace, 0, false}));
    EXPECT_EQ(events[2], (Recorded{KeyEvent::flagsChanged, kOption, KeyMap::optionFlag, false}));
    EXPECT_EQ(events[3], (Recorded{KeyEvent::keyDown, kSpace, KeyMap::optionFlag, false}));
    ASSERT_TRUE(test::sessionBackends().keyPoster->postKeyStroke(0, 0));  // "a", behind anything the grab let through
    target.waitForField([](const auto& field) { return field.text.find('a') != std::string::npos; });
    EXPECT_EQ(target.finish(), "_a");
    source->stop();
}

// X errors are trapped per connection: a refused grab is reported as refused while other threads
// trap the errors of their own connections at the same time (the front application is looked up
// on another thread during a dictation), and neither trap takes the other's errors.
TEST(X11KeyGrab, RefusalIsReportedWhileAnotherThreadTrapsItsOwnErrors) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    using Grab = KeyEventSource::Grab;
    auto ours = test::sessionBackends().makeKeyEventSource();
    auto desktop = test::sessionBackends().makeKeyEventSource();
    ASSERT_TRUE(ours->start([](const KeyEvent&) {}, [] {}));
    ASSERT_TRUE(desktop->start([](const KeyEvent&) {}, [] {}));
    ASSERT_EQ(ours->grabKey(kSpace, KeyMap::shiftFlag), Grab::grabbed);

    std::atomic<bool> done{false};
    std::atomic<int> foreignAccessErrors{0}, ownErrors{0};
    X11Workspace workspace;
    std::thread other([&] {
        _XDisplay* display = X11Display::open();
        // At least one round, however quickly the grabs below are answered.
        do {
            (void)workspace.activeApplication();
            X11ErrorTrap trap(display);
            // A property of a window that does not exist: BadWindow, for this trap only.
            unsigned char* data = nullptr;
            unsigned long count = 0, after = 0;
            int format = 0;
            unsigned long type = 0;
            XGetWindowProperty(display, 0x1fffffff, 1, 0, 1, False, 0, &type, &format, &count, &after, &data);
            trap.sync();
            if (trap.failed()) ++ownErrors;
            if (trap.accessDenied()) ++foreignAccessErrors;
        } while (!done);
        X11Display::close(display);
    });
    // The grabs start once the other thread traps its errors, and go on while it does.
    const bool trapping = test::waitUntil([&] { return ownErrors > 0; }, 30s);
    std::vector<Grab> answers;
    for (int i = 0; trapping && i < 50; ++i) answers.push_back(desktop->grabKey(kSpace, KeyMap::shiftFlag));
    done = true;
    other.join();
    ASSERT_TRUE(trapping);
    EXPECT_EQ(answers, std::vector<Grab>(50, Grab::takenByDesktop));
    EXPECT_EQ(foreignAccessErrors.load(), 0);
    desktop->stop();
    ours->stop();
}

TEST(KeyMap, TranslatesBothWaysAndNamesModifierFlags) {
    struct Case {
        uint16_t code;
        uint64_t flag;
    };
    for (const Case& c : {Case{63, KeyMap::fnFlag}, Case{58, KeyMap::optionFlag}, Case{61, KeyMap::optionFlag},
                          Case{55, KeyMap::commandFlag}, Case{56, KeyMap::shiftFlag}, Case{59, KeyMap::controlFlag},
                          Case{49, 0}, Case{53, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.code);
        [&] {
            EXPECT_EQ(KeyMap::modifierFlagForKeyCode(c.code), c.flag);
            auto keysym = KeyMap::keysymForKeyCode(c.code);
            ASSERT_TRUE(keysym);
            EXPECT_EQ(KeyMap::keyCodeForKeysym(*keysym), c.code);
        }();
    }
    EXPECT_EQ(KeyMap::keyCodeForKeysym('V'), KeyMap::keyCodeV);  // a shifted letter is the same key
    EXPECT_FALSE(KeyMap::keyCodeForKeysym(0));
    EXPECT_FALSE(KeyMap::keysymForKeyCode(10));  // no key of the stored layout has code 10
}

}  // namespace
}  // namespace zd
