#include <gtest/gtest.h>

#include <algorithm>

#include "engine/hot_key_manager.h"
#include "engine/permission_service.h"
#include "platform/key_map.h"
#include "platform/linux/desktop_portal.h"
#include "platform/linux/global_shortcuts_key_event_source.h"
#include "runtime/notification_center.h"
#include "support/fake_global_shortcuts_portal.h"
#include "support/fake_key_source.h"
#include "support/fake_logger.h"
#include "support/fake_microphone.h"
#include "support/fake_trust.h"
#include "support/main_loop_fixture.h"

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
        EXPECT_EQ(Source::trigger(c.keyCode, c.modifiers).value_or("none"), c.trigger);
        const auto back = Source::parseShortcutId(Source::shortcutId(c.keyCode, c.modifiers));
        ASSERT_TRUE(back) << c.trigger;
        EXPECT_EQ(*back, std::make_pair(c.keyCode, c.modifiers));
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
            [this] { return std::make_unique<Source>(std::make_unique<FakeKeySource>(fallback), portal->name()); },
            logger);
        observer = NotificationCenter::defaultCenter().addObserver(
            HotKeyManager::hotKeyGrabDidChange, DispatchQueue::main(), [this](const Notification& n) {
                if (const auto* why = n.userInfoValue<std::string>("notBoundByDesktop")) notBound = *why;
            });
    }
    void TearDown() override {
        manager->teardown();
        NotificationCenter::defaultCenter().removeObserver(observer);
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

    std::shared_ptr<test::FakeTrust> trust = std::make_shared<test::FakeTrust>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<FakeKeySource::Shared> fallback = std::make_shared<FakeKeySource::Shared>();
    std::unique_ptr<FakeGlobalShortcutsPortal> portal = std::make_unique<FakeGlobalShortcutsPortal>();
    std::shared_ptr<PermissionService> permissions;
    std::shared_ptr<HotKeyManager> manager;
    NotificationCenter::ObserverToken observer;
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
    portal->press("hotkey-12-0", true);
    fallback->live->emit(KeyEvent::keyDown, KeyMap::keyCodeSpace, kOption);
    loop->spinFor(200ms);
    EXPECT_EQ(presses, 1);

    // A new hotkey is a new session with the new keys; the old one is closed.
    manager->removeHotKey(KeyMap::keyCodeSpace, kOption);
    manager->addHotKey(KeyMap::keyCodeFn, 0, [this] { ++presses; });
    manager->grabHotKey(KeyMap::keyCodeFn, 0);
    ASSERT_TRUE(loop->runUntil([&] { return portal->sessionsCreated() == 2 && !portal->liveSession().empty(); }));
    EXPECT_GE(portal->sessionsClosed(), 1);
    EXPECT_EQ(portal->bound()[0].preferredTrigger, "Control_R");
    portal->press(Source::shortcutId(KeyMap::keyCodeFn, 0), true);
    ASSERT_TRUE(loop->runUntil([&] { return presses == 2; }));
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

}  // namespace
}  // namespace zd
