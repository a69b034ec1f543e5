#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "engine/hot_key_manager.h"
#include "engine/permission_service.h"
#include "platform/key_map.h"
#include "platform/linux/portal/desktop_portal.h"
#include "platform/linux/portal/global_shortcuts_key_event_source.h"
#include "runtime/event_bus.h"
#include "support/background_process.h"
#include "support/desktop_input.h"
#include "support/fake_global_shortcuts_backend.h"
#include "support/fake_global_shortcuts_portal.h"
#include "support/fake_key_source.h"
#include "support/fake_logger.h"
#include "support/fake_microphone.h"
#include "support/fake_trust.h"
#include "support/main_loop_fixture.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xdg_temp_dir.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using test::FakeGlobalShortcutsPortal;
using test::FakeKeySource;
using Source = GlobalShortcutsKeyEventSource;

constexpr uint64_t kOption = KeyMap::optionFlag, kControl = KeyMap::controlFlag, kShift = KeyMap::shiftFlag,
                   kCommand = KeyMap::commandFlag;

TEST(GlobalShortcutsForm, TriggersAndIdsOfCombinations) {
    struct Case {
        uint16_t keyCode;
        uint64_t modifiers;
        const char* trigger;
    };
    const Case cases[] = {
        {KeyMap::keyCodeSpace, kOption, "ALT+space"},
        {KeyMap::keyCodeV, kControl | kShift | kCommand, "CTRL+SHIFT+LOGO+v"},
        {KeyMap::keyCodeFn, 0, "Control_R"},  // the right Ctrl key tapped alone
        {KeyMap::keyCodeControlRight, 0, "Control_R"},
        {KeyMap::keyCodeReturn, kControl, "CTRL+Return"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        [&] {
            EXPECT_EQ(Source::trigger(c.keyCode, c.modifiers).value_or("none"), c.trigger);
            const auto back = Source::parseShortcutId(Source::shortcutId(c.keyCode, c.modifiers));
            ASSERT_TRUE(back) << c.trigger;
            EXPECT_EQ(*back, std::make_pair(c.keyCode, c.modifiers));
        }();
    }
    EXPECT_FALSE(Source::trigger(0xFFFF, 0));
    for (const char* id : {"hotkey-49", "hotkey-49-", "hotkey-49-x", "hotkey-70000-0", "other-49-0", "hotkey-49-0 1"})
        EXPECT_FALSE(Source::parseShortcutId(id)) << id;
}

// The recording hotkey through a stand-in portal on the session bus, delivered to the hotkey
// manager; the fallback is a key source the test drives.
class GlobalShortcutsHotkeyTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        trust->trusted = true;
        permissions = std::make_shared<PermissionService>(trust, std::make_shared<test::FakeMicrophone>(),
                                                          [this] { manager->startHotkeyMonitoring(); }, logger);
        manager = std::make_shared<HotKeyManager>(
            permissions,
            [this] {
                return std::make_unique<Source>(std::make_unique<FakeKeySource>(fallback), desktop, portal->name(),
                                                portal->name());
            },
            bus, logger);
        observer = bus->observe(
            HotKeyManager::hotKeyGrabDidChange, TaskQueue::mainLoop(), [this](const HotKeyManager::GrabChange& grab) {
                if (!grab.notBoundByDesktop.empty()) notBound = grab.notBoundByDesktop;
            });
    }
    void TearDown() override {
        manager->teardown();
        bus->remove(observer);
        MainLoopTest::TearDown();
    }
    void startWithAltSpace() {
        manager->addHotKey(KeyMap::keyCodeSpace, kOption, [this] { ++presses; }, [this] { ++releases; });
        manager->startHotkeyMonitoring();
        manager->grabHotKey(KeyMap::keyCodeSpace, kOption);
    }
    bool fallbackHolds(uint16_t keyCode, uint64_t modifiers) {
        return std::ranges::find(fallback->grabbed, std::pair{keyCode, modifiers}) != fallback->grabbed.end();
    }

    DesktopSession::Family desktop = DesktopSession::Family::other;
    std::shared_ptr<test::FakeTrust> trust = std::make_shared<test::FakeTrust>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<FakeKeySource::Shared> fallback = std::make_shared<FakeKeySource::Shared>();
    std::unique_ptr<FakeGlobalShortcutsPortal> portal = std::make_unique<FakeGlobalShortcutsPortal>();
    std::shared_ptr<PermissionService> permissions;
    std::shared_ptr<HotKeyManager> manager;
    EventBus::Token observer;
    std::string notBound;
    std::atomic<int> presses{0}, releases{0};
};

TEST_F(GlobalShortcutsHotkeyTest, TheBoundShortcutPressesAndReleasesTheHotkey) {
    startWithAltSpace();
    const std::string id = Source::shortcutId(KeyMap::keyCodeSpace, kOption);
    ASSERT_TRUE(loop->runUntil([&] { return !portal->liveSession().empty(); }));
    EXPECT_EQ(portal->registeredIds(), std::vector<std::string>{DesktopPortal::applicationId});
    ASSERT_EQ(portal->bound().size(), 1u);
    EXPECT_EQ(portal->bound()[0].id, id);
    EXPECT_EQ(portal->bound()[0].preferredTrigger, "ALT+space");
    EXPECT_EQ(portal->bound()[0].description, Source::description);
    ASSERT_TRUE(loop->runUntil([&] { return logger->containsPrefix("Hotkey Alt"); }));
    EXPECT_TRUE(fallback->grabbed.empty());  // the desktop holds the keys, not X11
    // The wizard's question whether the desktop takes a key asks the desktop nothing.
    EXPECT_EQ(manager->availability(KeyMap::keyCodeV, kControl), HotKeyManager::Availability::available);
    EXPECT_EQ(portal->sessionsCreated(), 1);

    portal->press(id, true);
    portal->press(id, true);  // held: the desktop repeats the activation
    portal->press(id, false);
    ASSERT_TRUE(loop->runUntil([&] { return releases == 1; }));
    EXPECT_EQ(presses, 1);
    // A shortcut of another id and the fallback's own event for the bound keys count for nothing.
    // The bound shortcut pressed after them is heard after them: by its release they were handled.
    portal->press("hotkey-12-0", true);
    fallback->live->emit(KeyEvent::keyDown, KeyMap::keyCodeSpace, kOption);
    portal->press(id, true);
    portal->press(id, false);
    ASSERT_TRUE(loop->runUntil([&] { return releases == 2; }));
    EXPECT_EQ(presses, 2);

    // A new hotkey is a new session with the new keys; the old one is closed.
    manager->removeHotKey(KeyMap::keyCodeSpace, kOption);
    manager->addHotKey(KeyMap::keyCodeFn, 0, [this] { ++presses; });
    manager->grabHotKey(KeyMap::keyCodeFn, 0);
    ASSERT_TRUE(loop->runUntil([&] { return portal->sessionsCreated() == 2 && !portal->liveSession().empty(); }));
    EXPECT_GE(portal->sessionsClosed(), 1);
    EXPECT_EQ(portal->bound()[0].preferredTrigger, "Control_R");
    portal->press(Source::shortcutId(KeyMap::keyCodeFn, 0), true);
    ASSERT_TRUE(loop->runUntil([&] { return presses == 3; }));
}

TEST_F(GlobalShortcutsHotkeyTest, AHotkeyChangedWhileTheDesktopAsksLeavesOnlyTheNewOneBound) {
    startWithAltSpace();  // the answer waits for the main loop, which has not run yet
    manager->removeHotKey(KeyMap::keyCodeSpace, kOption);
    manager->addHotKey(KeyMap::keyCodeV, kControl, [this] { ++presses; });
    manager->grabHotKey(KeyMap::keyCodeV, kControl);
    int sessions = 0;
    ASSERT_TRUE(loop->runUntil([&] {
        sessions = portal->sessionsCreated();
        const auto bound = portal->bound();
        return !portal->liveSession().empty() && bound.size() == 1 && bound[0].preferredTrigger == "CTRL+v";
    }));
    // A key grabbed now is bound after whatever the source still had to do about the earlier
    // ones: by its session nothing else was bound, and the old keys are not among the wanted.
    manager->addHotKey(KeyMap::keyCodeReturn, kControl, [] {});
    manager->grabHotKey(KeyMap::keyCodeReturn, kControl);
    std::multiset<std::string> triggers;
    ASSERT_TRUE(loop->runUntil([&] {
        triggers.clear();
        for (const auto& shortcut : portal->bound()) triggers.insert(shortcut.preferredTrigger);
        return !portal->liveSession().empty() && triggers.contains("CTRL+Return");
    }));
    EXPECT_EQ(triggers, (std::multiset<std::string>{"CTRL+Return", "CTRL+v"}));
    EXPECT_EQ(portal->sessionsCreated(), sessions + 1);
}

TEST_F(GlobalShortcutsHotkeyTest, ADeclinedOrFailedBindFallsBackAndSaysSo) {
    for (const uint32_t code : {1u, 2u}) {
        SCOPED_TRACE(code);
        portal->setBindAnswer(code);
        notBound.clear();
        startWithAltSpace();
        ASSERT_TRUE(loop->runUntil([&] { return !notBound.empty(); }));
        EXPECT_NE(notBound.find(code == 1 ? "declined" : "could not bind"), std::string::npos) << notBound;
        EXPECT_NE(notBound.find("ZantiqDictation --toggle"), std::string::npos) << notBound;
        EXPECT_TRUE(logger->contains(notBound));
        EXPECT_TRUE(fallbackHolds(KeyMap::keyCodeSpace, kOption));
        // The keys still work where the fallback sees them.
        fallback->live->emit(KeyEvent::keyDown, KeyMap::keyCodeSpace, kOption);
        ASSERT_TRUE(loop->runUntil([&] { return presses == 1; }));
        presses = 0;
        manager->teardown();
    }
}

TEST_F(GlobalShortcutsHotkeyTest, APortalThatGoesAwayEndsTheObservationAndTheNextOneFallsBack) {
    startWithAltSpace();
    ASSERT_TRUE(loop->runUntil([&] { return !portal->liveSession().empty(); }));
    const int starts = fallback->starts;
    portal->goAway();
    // A new observation, whose portal is gone: the keys go to the fallback, with the reason.
    ASSERT_TRUE(loop->runUntil([&] { return fallback->starts > starts && !notBound.empty(); }));
    EXPECT_NE(notBound.find("could not start a shortcut session"), std::string::npos) << notBound;
    EXPECT_TRUE(fallbackHolds(KeyMap::keyCodeSpace, kOption));
}

// What the source does on KDE, whose portal the stand-in plays (KDE's own list of shortcuts included).
class KdeGlobalShortcutsHotkeyTest : public GlobalShortcutsHotkeyTest {
protected:
    void SetUp() override {
        desktop = DesktopSession::Family::kde;
        GlobalShortcutsHotkeyTest::SetUp();
    }
    void changeHotkey(uint16_t fromKey, uint64_t fromModifiers, uint16_t toKey, uint64_t toModifiers) {
        manager->removeHotKey(fromKey, fromModifiers);
        manager->addHotKey(toKey, toModifiers, [this] { ++presses; });
        manager->grabHotKey(toKey, toModifiers);
    }
    test::XdgTempDir home;  // KDE's shortcuts file: none
};

TEST_F(KdeGlobalShortcutsHotkeyTest, TheRightCtrlKeyAloneIsLeftToTheFallbackWithTheReason) {
    manager->addHotKey(KeyMap::keyCodeFn, 0, [this] { ++presses; });
    manager->startHotkeyMonitoring();
    manager->grabHotKey(KeyMap::keyCodeFn, 0);
    ASSERT_TRUE(loop->runUntil([&] { return !notBound.empty(); }));
    EXPECT_NE(notBound.find("KDE cannot bind a modifier key on its own"), std::string::npos) << notBound;
    EXPECT_EQ(portal->sessionsCreated(), 0);
    // The fallback's key, seen where it sees keys, starts a dictation.
    fallback->live->emit(KeyEvent::keyDown, KeyMap::keyCodeFn, 0);
    fallback->live->emit(KeyEvent::keyUp, KeyMap::keyCodeFn, 0);
    ASSERT_TRUE(loop->runUntil([&] { return presses == 1; }));
}

// KDE keeps the shortcut of a closed session in its list, its keys reserved: after each change the
// list holds the current hotkey alone, and nothing once the hotkey is one KDE cannot bind.
TEST_F(KdeGlobalShortcutsHotkeyTest, KdesListHoldsOnlyTheCurrentShortcutAfterAChange) {
    using Ids = std::set<std::string>;
    startWithAltSpace();
    const std::string altSpace = Source::shortcutId(KeyMap::keyCodeSpace, kOption);
    ASSERT_TRUE(loop->runUntil([&] { return !portal->liveSession().empty(); }));
    EXPECT_EQ(portal->kdeList(), Ids{altSpace});

    changeHotkey(KeyMap::keyCodeSpace, kOption, KeyMap::keyCodeV, kControl);
    const std::string controlV = Source::shortcutId(KeyMap::keyCodeV, kControl);
    ASSERT_TRUE(loop->runUntil([&] { return portal->kdeList() == Ids{controlV}; })) << portal->kdeList().size();
    EXPECT_EQ(portal->bound()[0].id, controlV);

    changeHotkey(KeyMap::keyCodeV, kControl, KeyMap::keyCodeFn, 0);
    ASSERT_TRUE(loop->runUntil([&] { return portal->kdeList().empty(); })) << portal->kdeList().size();
    EXPECT_NE(notBound.find("KDE cannot bind a modifier key on its own"), std::string::npos) << notBound;
}

// The calls as the real portal frontend takes them, with a backend of the test's behind it (no
// desktop's backend starts here), on a bus of the test's own so that the portal started here
// serves nobody else. The session bus is the process's (GIO keeps one connection for it): the
// calls run in a process of their own, this test program started again for this test alone, so
// that neither the tests before nor those after (a repeated run) see the other bus.
TEST(GlobalShortcutsThroughThePortalFrontend, BindingAndActivationsPassThrough) {
    const char* frontend = "/usr/libexec/xdg-desktop-portal";
    ZD_REQUIRE_INSTALLED(access(frontend, X_OK) == 0, "xdg-desktop-portal");
    if (!test::runsInAProcessOfItsOwn("ZD_PORTAL_FRONTEND_TEST", "GlobalShortcutsThroughThePortalFrontend.*")) return;
    test::TempDir dir;
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    test::BackgroundProcess bus({"dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(dir.path() / "bus"); }));
    std::filesystem::create_directories(dir.path() / "portals");
    std::ofstream(dir.path() / "portals" / "zdtest.portal")
        << "[portal]\nDBusName=org.freedesktop.impl.portal.ZdTest\n"
           "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=zdtest\n";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("XDG_DESKTOP_PORTAL_DIR", (dir.path() / "portals").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "zdtest", 1);
    test::FakeGlobalShortcutsBackend backend("org.freedesktop.impl.portal.ZdTest");
    ASSERT_TRUE(backend.owned());
    test::BackgroundProcess portal({frontend, "--replace"});

    std::mutex mutex;
    std::vector<KeyEvent> events;
    std::vector<std::tuple<KeyEventSource::Grab, bool, std::string>> answers;
    Source source(nullptr, DesktopSession::Family::other);
    source.setGrabHandler([&](uint16_t, uint64_t, KeyEventSource::Grab outcome, bool bound, const std::string& detail) {
        std::lock_guard lock(mutex);
        answers.emplace_back(outcome, bound, detail);
    });
    ASSERT_TRUE(source.start(
        [&](const KeyEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        },
        [] {}));
    // Asked once the frontend owns its name; a session that failed all the same is asked again.
    ASSERT_TRUE(test::waitUntil([] {
        return test::run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                         "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.portal.Desktop 2>/dev/null") ==
               "(true,)";
    }));
    bool bound = false;
    for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
        EXPECT_EQ(source.grabKey(KeyMap::keyCodeSpace, kOption), KeyEventSource::Grab::askingDesktop);
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return !answers.empty();
        }));
        std::lock_guard lock(mutex);
        bound = std::get<1>(answers.back());
        if (!bound) {
            answers.clear();
            source.ungrabKey(KeyMap::keyCodeSpace, kOption);
        }
    }
    ASSERT_TRUE(bound);
    EXPECT_EQ(backend.preferredTriggers(), std::vector<std::string>{"ALT+space"});
    // This frontend has no host registry: an unsandboxed caller's id comes from its scope, if any.
    ASSERT_EQ(backend.appIds().size(), 1u);

    const std::string id = Source::shortcutId(KeyMap::keyCodeSpace, kOption);
    backend.press(id, true);
    backend.press(id, false);
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return events.size() == 2;
    }));
    EXPECT_EQ(events[0].type, KeyEvent::keyDown);
    EXPECT_EQ(events[1].type, KeyEvent::keyUp);
    EXPECT_EQ(events[0].keyCode, KeyMap::keyCodeSpace);
    EXPECT_EQ(events[0].flags, kOption);
    source.stop();
}

}  // namespace
}  // namespace zd
