// The Linux backends and the whole program under GNOME's compositor: mutter headless with
// Xwayland and the desktop portal with its GNOME backend (scripts/ci-services --session gnome);
// the suites skip themselves elsewhere. Mutter offers none of the wlroots protocols, so the
// windows and the clipboard stay on Xwayland and keys for native Wayland windows go through the
// portal's remote control. The portal asks the user before its first session; the tests answer
// that question in its dialog through the accessibility tree, as a user would click it, and read
// the field of a native Wayland Qt program (zd-text-target with QT_QPA_PLATFORM=wayland).
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <future>
#include <thread>

#include "support/session_backends.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/portal/remote_desktop_key_poster.h"
#include "platform/linux/x11/xtest_key_poster.h"
#include "platform/settings.h"
#include "program_in_session.h"

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run;
using test::textTarget;
using test::waitUntil;

constexpr uint32_t kShift = 0xffe1;

// A keyboard of the test's own: a session of mutter's remote-desktop interface, which the
// compositor grants without asking. Headless mutter's seat has no keyboard until some device
// sends a key, and wl-paste needs one: this one sends Shift.
class MutterKeyboard {
public:
    static MutterKeyboard& shared() {
        static MutterKeyboard keyboard;
        return keyboard;
    }

    bool works() const { return !session_.empty(); }

private:
    MutterKeyboard() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
            "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        const std::string session = path;
        g_variant_unref(reply);
        reply = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", session.c_str(),
                                            "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return;
        g_variant_unref(reply);
        session_ = session;
        key(kShift, true);
        key(kShift, false);
        std::this_thread::sleep_for(300ms);
    }

    void key(uint32_t keysym, bool down) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
                                                      "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                                                      g_variant_new("(ub)", keysym, down), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        std::this_thread::sleep_for(30ms);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
};

// The portal's question as a user answers it: GNOME's "Remote desktop" dialog, found in the
// accessibility tree once it is shown. Allowing ticks "Allow remote interaction" (without it Share
// stays disabled) and presses Share; refusing presses Cancel.
class RemoteControlQuestion {
public:
    // Whether the question is shown within `limit`.
    static bool shown(std::chrono::milliseconds limit = 20s) {
        atspi_init();
        AtspiAccessible* dialog = nullptr;
        if (!waitUntil([&] { return (dialog = find()) != nullptr; }, limit)) return false;
        g_object_unref(dialog);
        return true;
    }

    // Waits for the question and answers it; false when it did not come within `limit`.
    static bool answer(bool allow, std::chrono::milliseconds limit = 20s) {
        atspi_init();
        AtspiAccessible* dialog = nullptr;
        if (!waitUntil([&] { return (dialog = find()) != nullptr; }, limit)) return false;
        bool done = false;
        if (allow) {
            AtspiAccessible* check = descendant(dialog, ATSPI_ROLE_CHECK_BOX, "Allow remote interaction");
            AtspiAccessible* share = descendant(dialog, ATSPI_ROLE_PUSH_BUTTON, "Share");
            done = check && share && press(check) && waitUntil([&] { return sensitive(share); }, 30s) && press(share);
            if (check) g_object_unref(check);
            if (share) g_object_unref(share);
        } else {
            AtspiAccessible* cancel = descendant(dialog, ATSPI_ROLE_PUSH_BUTTON, "Cancel");
            done = cancel && press(cancel);
            if (cancel) g_object_unref(cancel);
        }
        g_object_unref(dialog);
        return done;
    }

private:
    // The dialog's window, or none while it is not shown.
    static AtspiAccessible* find() {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        AtspiAccessible* found = nullptr;
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps && !found; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            gchar* name = atspi_accessible_get_name(app, nullptr);
            if (name && std::string(name) == "xdg-desktop-portal-gnome")
                found = descendant(app, ATSPI_ROLE_FRAME, "Remote desktop");
            g_free(name);
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // The first element below `node` with that role whose name contains `name`.
    static AtspiAccessible* descendant(AtspiAccessible* node, AtspiRole role, const std::string& name, int depth = 0) {
        const int count = depth > 12 ? 0 : atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child) continue;
            gchar* childName = atspi_accessible_get_name(child, nullptr);
            const bool match = atspi_accessible_get_role(child, nullptr) == role && childName &&
                               std::string(childName).find(name) != std::string::npos;
            g_free(childName);
            if (match) return child;
            AtspiAccessible* below = descendant(child, role, name, depth + 1);
            g_object_unref(child);
            if (below) return below;
        }
        return nullptr;
    }

    static bool sensitive(AtspiAccessible* node) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        const bool result = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
        g_object_unref(states);
        return result;
    }

    static bool press(AtspiAccessible* node) {
        AtspiAction* action = atspi_accessible_get_action_iface(node);
        if (!action) return false;
        const bool done = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
        return done;
    }
};

// The version of the portal's RemoteDesktop interface: from 2 on, a session's permission can be
// kept (a restore token); version 1 (xdg-desktop-portal 1.16) refuses to keep it.
unsigned remoteDesktopVersion() {
    const std::string reply = run("gdbus call --session --dest org.freedesktop.portal.Desktop --object-path "
                                  "/org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get "
                                  "org.freedesktop.portal.RemoteDesktop version");
    const size_t at = reply.find("uint32 ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(reply.substr(at + 7)));
}

// Ends every portal session of this process, as the user does with the desktop's "stop remote
// control" button; the sessions live under the process's bus name.
void endPortalSessionsOfThisProcess() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string parent = "/org/freedesktop/portal/desktop/session/" + sender;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", parent.c_str(),
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
        const gchar* xml = nullptr;
        g_variant_get(reply, "(&s)", &xml);
        const std::string text = xml;
        const std::string marker = "<node name=\"";
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            const size_t start = at + marker.size();
            const std::string path = parent + "/" + text.substr(start, text.find('"', start) - start);
            GVariant* closed = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", path.c_str(),
                                                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (closed) g_variant_unref(closed);
        }
        g_variant_unref(reply);
    }
    g_object_unref(bus);
}

// Sends "granted" answers to every request this process may have open, from a connection of its
// own, both to the process and to everyone.
void spoofPortalAnswers() {
    GDBusConnection* ours = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const std::string unique = g_dbus_connection_get_unique_name(ours);
    std::string sender = unique.substr(1);
    for (char& c : sender)
        if (c == '.') c = '_';
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    for (int token = 1; token <= 40; ++token) {
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/zantiqdictation" + std::to_string(token);
        for (const char* destination : {unique.c_str(), static_cast<const char*>(nullptr)}) {
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(7));
            g_dbus_connection_emit_signal(other, destination, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                          g_variant_new("(ua{sv})", 0u, &results), nullptr);
        }
    }
    // A question to the bus after them: once it is answered, the bus has passed them on, ahead
    // of anything it passes on to this process later (the portal's own answer).
    GVariant* id = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(id, nullptr) << "the session bus did not answer after the spoofed answers";
    if (id) g_variant_unref(id);
    g_object_unref(other);
    g_object_unref(ours);
}

class GnomeSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        if (!std::getenv("WAYLAND_DISPLAY") || !desktop || std::string(desktop) != "GNOME")
            GTEST_SKIP() << "needs a GNOME session (scripts/ci-services --session gnome)";
        ASSERT_TRUE(MutterKeyboard::shared().works()) << "mutter's remote-desktop interface";
    }
};

TEST_F(GnomeSessionTest, TheProbeKeepsTheXwaylandPathsAndTakesThePortalForKeys) {
    const auto& session = DesktopSession::current();
    EXPECT_TRUE(session.isWayland());
    EXPECT_EQ(session.compositor, "GNOME");
    EXPECT_TRUE(session.portalOffers("org.freedesktop.portal.RemoteDesktop")) << session.describe();
    EXPECT_EQ(session.clipboard, DesktopSession::Clipboard::x11Selections);
    EXPECT_TRUE(test::sessionBackends().clipboard->usableFromAnyThread());
    EXPECT_FALSE(test::sessionBackends().clipboard->readsTellTheReader());
    EXPECT_EQ(session.keys, DesktopSession::Keys::remoteDesktopPortal);
    EXPECT_EQ(session.hotkeyKeys, DesktopSession::HotkeyKeys::x11Record);
    EXPECT_EQ(session.windows, DesktopSession::Windows::xwayland);
    EXPECT_NE(session.describe().find("RemoteDesktop portal"), std::string::npos) << session.describe();
}

// X11 keys know whether they reach the window that has the keyboard; while an Xwayland window
// has it, the portal's poster sends them, with no question and no portal session.
TEST_F(GnomeSessionTest, X11KeysKnowWhetherTheyReachTheFocusedWindow) {
    auto keys = std::make_shared<XTestKeyPoster>(/*waylandSession=*/true);
    test::TempDir home;
    RemoteDesktopKeyPoster portalKeys(std::make_shared<Settings>(home.path(), "portal-test"), keys);
    for (bool wayland : {true, false}) {
        auto target = textTarget(wayland, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        EXPECT_TRUE(waitUntil([&] { return keys->reachesFocusedWindow() == !wayland; }, 30s))
            << (wayland ? "Wayland" : "Xwayland");
        if (!wayland) {
            ASSERT_TRUE(keys->postKeyStroke(KeyMap::keyCodeC, 0));
            EXPECT_TRUE(target->waitForText("c", 30s));
            EXPECT_TRUE(portalKeys.ready());
            ASSERT_TRUE(portalKeys.postKeyStroke(KeyMap::keyCodeV, 0));
            EXPECT_TRUE(target->waitForText("cv", 30s));
            EXPECT_FALSE(RemoteControlQuestion::shown(1s));
        }
        target->finish();
    }
}

// The portal's remote control: the user is asked at the first key of a session and never again
// while it runs; refusing leaves no keys sent; the paste chord reaches a native Wayland field every
// time. Where the portal keeps permissions, the token kept in the settings starts the next run's
// session without a question.
TEST_F(GnomeSessionTest, ThePortalAsksOnceThenPastesIntoANativeWaylandFieldEveryTime) {
    test::TempDir home;
    auto defaults = std::make_shared<Settings>(home.path(), "portal-test");
    auto xtest = std::make_shared<XTestKeyPoster>(/*waylandSession=*/true);
    // The clipboard of an X11 program, which mutter hands to Wayland programs.
    const pid_t owner = std::stoi(run("printf ab | xclip -quiet -selection clipboard >/dev/null 2>&1 & echo $!"));
    auto target = textTarget(true, {"--widget", "line"});
    ASSERT_TRUE(target->waitUntilReady());
    ASSERT_TRUE(waitUntil([&] { return !xtest->reachesFocusedWindow(); }, 30s));

    {
        // Refused: nothing is typed and nothing is kept. An answer another client sends in the
        // portal's name while the question is open does not count: the spoofed ones arrive before
        // the user's refusal, which is still what the start ends with.
        RemoteDesktopKeyPoster keys(defaults, xtest);
        EXPECT_FALSE(keys.ready());
        auto prepared = std::async(std::launch::async, [&] { return keys.prepare(); });
        ASSERT_TRUE(RemoteControlQuestion::shown());
        spoofPortalAnswers();
        EXPECT_TRUE(RemoteControlQuestion::answer(false));
        const auto result = prepared.get();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("not allowed"), std::string::npos) << result.error();
        EXPECT_FALSE(keys.ready());
        EXPECT_FALSE(defaults->string(RemoteDesktopKeyPoster::restoreTokenKey));
    }
    std::string expected;
    {
        RemoteDesktopKeyPoster keys(defaults, xtest);
        auto prepared = std::async(std::launch::async, [&] { return keys.prepare(); });
        // While the question is open, asking whether keys are ready does not wait for the answer
        // (the main thread asks it at every paste and every selection copy).
        ASSERT_TRUE(RemoteControlQuestion::shown());
        auto readyWhileAsking = std::async(std::launch::async, [&] { return keys.ready(); });
        ASSERT_EQ(readyWhileAsking.wait_for(30s), std::future_status::ready) << "ready() waited for the answer";
        EXPECT_FALSE(readyWhileAsking.get());
        EXPECT_TRUE(RemoteControlQuestion::answer(true));
        const auto result = prepared.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(keys.ready());
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(keys.postKeyStroke(KeyMap::keyCodeV, KeyMap::controlFlag));
            expected += "ab";
            EXPECT_TRUE(target->waitForText(expected, 30s)) << "paste " << i;
        }
        // The user ends the remote control: the next keys start a session again, asking first.
        endPortalSessionsOfThisProcess();
        EXPECT_FALSE(keys.ready());
        auto pasted = std::async(std::launch::async,
                                 [&] { return keys.postKeyStroke(KeyMap::keyCodeV, KeyMap::controlFlag); });
        EXPECT_TRUE(RemoteControlQuestion::answer(true));
        EXPECT_TRUE(pasted.get());
        expected += "ab";
        EXPECT_TRUE(target->waitForText(expected, 30s));
    }
    const auto token = defaults->string(RemoteDesktopKeyPoster::restoreTokenKey);
    if (remoteDesktopVersion() < 2) {
        EXPECT_FALSE(token) << "this portal keeps no remote-control permission";
    } else {
        // Another run: the kept token starts the session without a question, and is replaced.
        ASSERT_TRUE(token);
        RemoteDesktopKeyPoster keys(defaults, xtest);
        EXPECT_FALSE(keys.ready());
        auto prepared = std::async(std::launch::async, [&] { return keys.prepare(); });
        ASSERT_EQ(prepared.wait_for(30s), std::future_status::ready) << "the portal asked again";
        const auto result = prepared.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_NE(defaults->string(RemoteDesktopKeyPoster::restoreTokenKey), token);
        ASSERT_TRUE(keys.postKeyStroke(KeyMap::keyCodeV, KeyMap::controlFlag));
        expected += "ab";
        EXPECT_TRUE(target->waitForText(expected, 30s));
    }
    EXPECT_EQ(target->finish(), expected);
    ::kill(owner, SIGTERM);
}

// The whole program under mutter: a dictation started and stopped by `ZantiqDictation --toggle`
// (what a GNOME user binds as a custom shortcut) is pasted into a native Wayland field through the
// portal, after the one question; the earlier clipboard comes back; after a restart the next
// dictation is pasted without a question.
class GnomeDictationTest : public test::ProgramInSessionTest<GnomeSessionTest> {
protected:
    void dictate(const std::string& sentence) {
        ASSERT_TRUE(startsRecording([&] { toggle(); })) << programLog();
        speak(sentence);
        toggle();
    }

    // The token the program keeps, read from its settings file.
    std::string keptToken() {
        std::ifstream in(settings()->filePath());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string key = std::string("\"") + RemoteDesktopKeyPoster::restoreTokenKey + "\"";
        const size_t at = text.find(key);
        if (at == std::string::npos) return "";
        const size_t start = text.find('"', at + key.size());
        const size_t end = start == std::string::npos ? start : text.find('"', start + 1);
        return end == std::string::npos ? "" : text.substr(start + 1, end - start - 1);
    }
};

TEST_F(GnomeDictationTest, DictatesIntoANativeWaylandFieldAndAsksOnlyOnce) {
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForLog("synthetic keys: RemoteDesktop portal")) << programLog();
    const pid_t owner =
        std::stoi(run("printf 'what the user copied' | xclip -quiet -selection clipboard >/dev/null 2>&1 & echo $!"));
    // The first dictation asks; the second, in the same run, does not; where the portal keeps
    // permissions, neither does the first of the next run.
    const bool kept = remoteDesktopVersion() >= 2;
    const int dictations = kept ? 3 : 2;
    for (int i = 0; i < dictations; ++i) {
        if (i == 2) {
            stopProgram();
            ASSERT_NO_FATAL_FAILURE(startProgram());
        }
        auto target = textTarget(true, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        dictate("testing the dictation from end to end");
        ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") > i; }, 30s))
            << programLog();
        if (i == 0) {
            ASSERT_TRUE(RemoteControlQuestion::answer(true)) << programLog();
        }
        EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
        // Asked while the field is open: one closed before it answered leaves the outcome unknown.
        EXPECT_TRUE(waitUntil([] { return test::waylandClipboard() == "what the user copied"; }, 20s))
            << test::waylandClipboard();
        EXPECT_EQ(target->finish(), test::scriptedModelText()) << "dictation " << i << "\n" << programLog();
    }
    EXPECT_EQ(programLog().find("Insertion not delivered"), std::string::npos) << programLog();
    const std::string log = programLog();
    size_t asked = 0;
    for (size_t at = log.find("need the desktop's permission"); at != std::string::npos;
         at = log.find("need the desktop's permission", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << log;
    if (kept) {
        EXPECT_FALSE(keptToken().empty());
    }
    ::kill(owner, SIGTERM);
}

// The first dictation of a run, which starts the remote control after the user allowed it, is
// pasted like every later one and gives the earlier clipboard back, quietly: no notice and nothing
// kept. Five runs, each asking anew.
TEST_F(GnomeDictationTest, TheFirstDictationAfterAllowingRemoteControlIsPastedEveryRun) {
    seed();
    const pid_t owner =
        std::stoi(run("printf 'what the user copied' | xclip -quiet -selection clipboard >/dev/null 2>&1 & echo $!"));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        settings()->remove(RemoteDesktopKeyPoster::restoreTokenKey);
        ASSERT_NO_FATAL_FAILURE(startProgram());
        const size_t noticesBefore = pasteNotices().size();
        auto target = textTarget(true, {"--widget", "line"});
        ASSERT_TRUE(target->waitUntilReady());
        dictate("testing the dictation from end to end");
        ASSERT_TRUE(RemoteControlQuestion::answer(true)) << programLog();
        EXPECT_TRUE(target->waitForText(test::scriptedModelText())) << programLog();
        // Asked while the field is open: one closed before the program saw the text in it leaves
        // the outcome unknown.
        EXPECT_TRUE(waitUntil([] { return test::waylandClipboard() == "what the user copied"; }, 20s))
            << test::waylandClipboard() << "\n" << programLog();
        EXPECT_EQ(target->finish(), test::scriptedModelText()) << programLog();
        EXPECT_EQ(programLog().find("Insertion not delivered"), std::string::npos) << programLog();
        EXPECT_EQ(pasteNotices().size(), noticesBefore) << programLog();
        EXPECT_TRUE(keptRecordings().empty()) << programLog();
        stopProgram();
    }
    ::kill(owner, SIGTERM);
}

// Another program holds the clipboard and is stopped (SIGSTOP): its content is read off the main
// thread and given up at the deadline, the text arrives in the native field, and the program says
// that the earlier content could not be read instead of putting back an empty clipboard.
TEST_F(GnomeDictationTest, AClipboardOwnerThatNeverAnswersCostsOnlyADeadline) {
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForLog("clipboard: X11 selection owner on Xwayland")) << programLog();
    struct StoppedOwner {
        pid_t pid;
        ~StoppedOwner() {
            ::kill(pid, SIGKILL);
            ::kill(pid, SIGCONT);
        }
    } owner{std::stoi(run("printf 'held by a stopped program' | xclip -quiet -selection clipboard >/dev/null 2>&1 & "
                          "echo $!"))};
    ASSERT_TRUE(waitUntil([] { return test::waylandClipboard() == "held by a stopped program"; }, 20s));
    ASSERT_EQ(::kill(owner.pid, SIGSTOP), 0);
    auto target = textTarget(true, {"--widget", "line"});
    ASSERT_TRUE(target->waitUntilReady());
    dictate("a dictation while the owner of the clipboard is stopped");
    ASSERT_TRUE(RemoteControlQuestion::answer(true)) << programLog();
    EXPECT_TRUE(target->waitForText(test::scriptedModelText(), 60s)) << programLog();
    EXPECT_TRUE(waitForLog("earlier content could not be read")) << programLog();
    EXPECT_NE(programLog().find("Clipboard: the owner of the clipboard"), std::string::npos) << programLog();
    EXPECT_EQ(target->finish(), test::scriptedModelText()) << programLog();
}

// Refused, the text stays on the clipboard, the field is left as it was, and the user is told
// what happened and what to do.
TEST_F(GnomeDictationTest, ARefusalLeavesTheTextOnTheClipboardAndSaysSo) {
    ZD_REQUIRE_SERVICE(!run("command -v dunstctl").empty(), "the notification daemon (dunst)");
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    auto target = textTarget(true, {"--widget", "line", "--text", "kept"});
    ASSERT_TRUE(target->waitUntilReady());
    dictate("this one is refused");
    ASSERT_TRUE(RemoteControlQuestion::answer(false)) << programLog();
    ASSERT_TRUE(waitForLog("Insertion not delivered")) << programLog();
    EXPECT_EQ(target->finish(), "kept");
    EXPECT_EQ(test::waylandClipboard(), test::scriptedModelText());
    run("dunstctl close-all");
    const std::string history = run("dunstctl history");
    EXPECT_NE(history.find("Text not pasted"), std::string::npos) << history;
    // The focused window of a native Wayland program cannot be told here, so the text is on both
    // selections and the notice names the chord that pastes in any window, terminals included.
    EXPECT_NE(history.find("paste it with Shift+Insert. Remote control of the keyboard was not allowed"),
              std::string::npos)
        << history;
}

// foot, a native Wayland terminal without an accessible focus: the program cannot tell what the
// focused window is, so it sends no copy chord for the context (Ctrl+C would interrupt what runs
// there), pastes with Shift+Insert (a Ctrl+V would reach the shell as a ^V byte), and every paste
// waits for the focus to come back from the desktop's question, a wait measured on the monotonic
// clock. The shell in the terminal never sees an interrupt or a ^V; each dictation ends with the
// user's earlier clipboard back, or with a notice naming Shift+Insert, the chord that pastes there.
TEST_F(GnomeDictationTest, ANativeTerminalWithoutAccessibilityGetsNoInterruptAndLosesNoWords) {
    ZD_REQUIRE_SERVICE(!run("command -v foot").empty(), "foot");
    seed();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const pid_t owner =
        std::stoi(run("printf 'what the user copied' | xclip -quiet -selection clipboard >/dev/null 2>&1 & echo $!"));
    ASSERT_TRUE(waitUntil([] { return test::waylandClipboard() == "what the user copied"; }, 20s));
    const fs::path shell = home.path() / "shell";
    fs::create_directories(shell);
    // The terminal hands every byte on as it comes (a ^V too, not taken as "literal next"), and
    // Ctrl+C still interrupts.
    const fs::path typed = shell / "typed";
    std::ofstream(shell / "run.sh") << "trap 'echo >>\"" << (shell / "interrupts").string() << "\"' INT\n"
                                    << "stty -icanon -iexten -echo min 1 time 0\n"
                                    << "echo >\"" << (shell / "ready").string() << "\"\n"
                                    << "while :; do cat >>\"" << typed.string() << "\"; done\n";
    const pid_t terminal = std::stoi(run("setsid foot --app-id zd-foot bash '" + (shell / "run.sh").string() + "' >'" +
                                         (home.path() / "foot.log").string() + "' 2>&1 & echo $!"));
    struct EndsGroup {
        pid_t pid;
        ~EndsGroup() { ::kill(-pid, SIGTERM); }
    } endTerminal{terminal};
    ASSERT_TRUE(waitUntil([&] { return fs::exists(shell / "ready"); }, 30s)) << run("cat '" + (home.path() / "foot.log").string() + "'");
    auto typedText = [&] {
        std::ifstream in(typed, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The figures of the log's "The paste keys waited N ms" lines.
    auto focusWaits = [&] {
        std::vector<long> waits;
        std::istringstream log(programLog());
        const std::string words = "The paste keys waited ";
        for (std::string line; std::getline(log, line);)
            if (const size_t at = line.find(words); at != std::string::npos)
                waits.push_back(std::stol(line.substr(at + words.size())));
        return waits;
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("dictation " + std::to_string(i));
        const size_t noticesBefore = pasteNotices().size();
        ASSERT_TRUE(startsRecording([&] { toggle(); })) << programLog();
        speak("testing the dictation from end to end");
        toggle();
        ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") > i; }, 60s))
            << programLog();
        if (i == 0) {
            // The paste waits for the focus only after "Allow": what it says it waited lies within
            // the time from the answer to its keys, as this process's monotonic clock has it.
            const auto allowed = std::chrono::steady_clock::now();
            ASSERT_TRUE(RemoteControlQuestion::answer(true)) << programLog();
            ASSERT_TRUE(waitForLog("Paste keys sent", 1, 60s)) << programLog();
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - allowed);
            const auto waits = focusWaits();
            ASSERT_EQ(waits.size(), 1u) << programLog();
            EXPECT_LE(waits[0], waited.count()) << programLog();
        }
        ASSERT_TRUE(waitForLog("Paste keys sent: Shift+Insert.", i + 1, 60s)) << programLog();
        // foot pastes the primary selection on Shift+Insert: the words arrive, once.
        EXPECT_TRUE(waitUntil([&] { return test::occurrences(typedText(), test::scriptedModelText()) == i + 1; }, 60s))
            << typedText() << "\n" << programLog();
        // Nothing tells the program that they did, so it says where they are and keeps them, or it
        // puts the user's copy back. Nothing here read the clipboard before: a read would count as
        // the terminal's.
        ASSERT_TRUE(waitUntil([&] {
            return pasteNotices().size() > noticesBefore || test::waylandClipboard() == "what the user copied";
        }, 60s)) << programLog();
        const auto notices = pasteNotices();
        if (notices.size() > noticesBefore) {
            ASSERT_EQ(notices.size(), noticesBefore + 1) << programLog();
            EXPECT_NE(notices.back().find("paste it with Shift+Insert."), std::string::npos) << notices.back();
            EXPECT_EQ(notices.back().find("Ctrl+V"), std::string::npos) << notices.back();
            EXPECT_EQ(keptRecordings().size(), 2 * notices.size()) << programLog();
            EXPECT_EQ(test::waylandClipboard(), test::scriptedModelText()) << programLog();
        }
    }
    EXPECT_EQ(typedText().find('\x16'), std::string::npos) << "a ^V reached the terminal: " << typedText();
    EXPECT_FALSE(fs::exists(shell / "interrupts")) << programLog();
    EXPECT_EQ(::kill(terminal, 0), 0) << "the terminal closed";
    ::kill(owner, SIGTERM);
}

}  // namespace
}  // namespace zd
