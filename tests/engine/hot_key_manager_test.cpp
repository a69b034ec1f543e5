#include "engine/hot_key_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/permission_service.h"
#include "platform/app_resources.h"
#include "platform/key_map.h"
#include "runtime/event_bus.h"
#include "support/fake_key_source.h"
#include "support/fake_logger.h"
#include "support/fake_microphone.h"
#include "support/fake_trust.h"
#include "support/main_loop_fixture.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using test::FakeKeySource;

constexpr uint64_t kShiftFlag = KeyMap::shiftFlag, kOptionFlag = KeyMap::optionFlag, kFnFlag = KeyMap::fnFlag;
constexpr int kDown = KeyEvent::keyDown, kUp = KeyEvent::keyUp, kFlags = KeyEvent::flagsChanged;

class HotKeyManagerTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        trust->trusted = true;
        permissions = std::make_shared<PermissionService>(trust, std::make_shared<test::FakeMicrophone>(),
                                                          [this] { manager->startHotkeyMonitoring(); }, logger);
        manager = std::make_shared<HotKeyManager>(
            permissions, [this] { return std::make_unique<FakeKeySource>(sources); }, bus, logger);
    }
    void TearDown() override {
        manager->teardown();
        MainLoopTest::TearDown();
    }
    FakeKeySource& source() { return *sources->live; }
    // Registers `keyCode`/`modifiers` counting presses and (when asked) releases.
    void track(uint16_t keyCode, uint64_t modifiers, bool withRelease = true) {
        if (withRelease)
            manager->addHotKey(keyCode, modifiers, [this] { ++presses; }, [this] { ++releases; });
        else
            manager->addHotKey(keyCode, modifiers, [this] { ++presses; });
    }

    std::shared_ptr<test::FakeTrust> trust = std::make_shared<test::FakeTrust>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<FakeKeySource::Shared> sources = std::make_shared<FakeKeySource::Shared>();
    std::shared_ptr<PermissionService> permissions;
    std::shared_ptr<HotKeyManager> manager;
    std::atomic<int> presses{0}, releases{0};
};

TEST(HotKeyManagerKeys, CombinedKeyKeepsOnlyTheFourMatchingModifiers) {
    EXPECT_EQ(HotKeyManager::combinedKey(63, 0), 63u);
    EXPECT_EQ(HotKeyManager::combinedKey(63, kFnFlag), 63u);  // the fn flag takes no part
    EXPECT_EQ(HotKeyManager::combinedKey(49, kOptionFlag), 0x800000031u);
    EXPECT_EQ(HotKeyManager::combinedKey(49, kOptionFlag | 0x10000 /* caps lock */ | 0x200000), 0x800000031u);
    EXPECT_EQ(HotKeyManager::combinedKey(0, 0x1E0000), 0x1E00000000u);
}

TEST_F(HotKeyManagerTest, FnPressAndReleaseThroughModifierChanges) {
    track(63, 0);
    manager->startHotkeyMonitoring();
    source().emit(kFlags, 63, kFnFlag);
    source().emit(kFlags, 63, 0);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
    // fn while Shift is held is another combination.
    source().emit(kFlags, 63, kFnFlag | kShiftFlag);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyManagerTest, HeldOptionSpaceFiresOnceAndReleasesOnKeyUp) {
    track(49, kOptionFlag);
    manager->startHotkeyMonitoring();
    source().emit(kDown, 49, kOptionFlag);
    source().emit(kDown, 49, kOptionFlag, true);
    source().emit(kDown, 49, kOptionFlag, true);
    EXPECT_EQ(presses, 1);
    source().emit(kUp, 49, kOptionFlag);
    EXPECT_EQ(releases, 1);
    // A release with other modifiers than registered matches nothing.
    source().emit(kDown, 49, kOptionFlag);
    source().emit(kUp, 49, kOptionFlag | kShiftFlag);
    EXPECT_EQ(releases, 1);
}

TEST_F(HotKeyManagerTest, ModifierChangeWithoutANewBitIsARelease) {
    track(63, 0);
    manager->startHotkeyMonitoring();
    source().emit(kFlags, 63, 0);  // previousFlags 0 and no new bit: a release without a press
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(releases, 0);
    source().emit(kFlags, 63, kFnFlag);
    source().emit(kFlags, 63, kFnFlag);  // same flags again: no new bit, a release
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(HotKeyManagerTest, ReRegisteringResetsThePressedMarkAndRemovalStopsMatching) {
    track(49, kOptionFlag);
    manager->startHotkeyMonitoring();
    source().emit(kDown, 49, kOptionFlag);
    track(49, kOptionFlag);  // replaced while held
    source().emit(kUp, 49, kOptionFlag);
    EXPECT_EQ(releases, 0);
    manager->removeHotKey(49, kOptionFlag);
    manager->removeHotKey(12, 0);  // never registered: no error
    source().emit(kDown, 49, kOptionFlag);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyManagerTest, PressOnlyHotkeysIgnoreReleases) {
    track(53, 0, false);
    manager->startHotkeyMonitoring();
    source().emit(kDown, 53, 0);
    source().emit(kUp, 53, 0);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 0);
}

TEST_F(HotKeyManagerTest, TeardownKeepsRegistrationsForTheNextStart) {
    track(53, 0, false);
    manager->startHotkeyMonitoring();
    manager->startHotkeyMonitoring();
    EXPECT_EQ(sources->starts, 1);  // no second observation
    manager->teardown();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(sources->stops, 1);
    manager->startHotkeyMonitoring();
    source().emit(kDown, 53, 0);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyManagerTest, WithoutTrustLogsAndWatchesAndStartsNothing) {
    trust->trusted = false;
    manager->startHotkeyMonitoring();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(sources->starts, 0);
    EXPECT_EQ(logger->levelOf("Accessibility permissions not granted. Cannot monitor hotkeys."), LogLevel::error);
    // Granting trust later is the permission service's business, not the manager's watch.
    trust->trusted = true;
    loop->runFor(3s);
    EXPECT_FALSE(manager->isMonitoring());
}

TEST_F(HotKeyManagerTest, RefusedObservationIsRetriedEveryTwoSecondsUntilTeardown) {
    sources->refuse = true;
    manager->startHotkeyMonitoring();
    EXPECT_TRUE(logger->contains(
        "Failed to create event tap. Ensure the app has Accessibility permissions. Retrying in 2 seconds..."));
    loop->runFor(2s);
    EXPECT_EQ(sources->starts, 2);
    sources->refuse = false;
    loop->runFor(2s);
    EXPECT_TRUE(manager->isMonitoring());

    // A retry pending at teardown (the logout) must not bring the hotkeys back.
    manager->teardown();
    sources->refuse = true;
    manager->startHotkeyMonitoring();
    const int before = sources->starts;
    manager->teardown();
    sources->refuse = false;
    loop->runFor(10s);
    EXPECT_EQ(sources->starts, before);
    EXPECT_FALSE(manager->isMonitoring());
}

TEST_F(HotKeyManagerTest, WithdrawnTrustTearsDownAndPromptsWithinASecond) {
    manager->startHotkeyMonitoring();
    ASSERT_TRUE(manager->isMonitoring());
    trust->trusted = false;
    loop->runFor(1s);
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(trust->prompts, 1);
    EXPECT_TRUE(permissions->isWatchingAccessibility());
    // Trust returns: the permission service's watch restarts monitoring.
    trust->trusted = true;
    loop->runFor(1s);
    EXPECT_TRUE(manager->isMonitoring());
}

// Where the trust announces its changes the watch follows them and sets no timer: the idle program
// wakes for nothing. A withdrawal is acted on when announced; the return still goes through the
// permission service's watch, which starts monitoring again.
TEST_F(HotKeyManagerTest, AnAnnouncingTrustIsWatchedWithoutATimer) {
    trust->announces = true;
    manager->startHotkeyMonitoring();
    ASSERT_TRUE(manager->isMonitoring());
    EXPECT_TRUE(trust->observed());
    EXPECT_EQ(loop->pendingTimers(), 0u);

    trust->announce();  // nothing changed
    loop->runFor(5s);
    EXPECT_TRUE(manager->isMonitoring());

    trust->trusted = false;
    std::thread([&] { trust->announce(); }).join();  // from the bus's thread
    loop->runUntilIdle();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_FALSE(trust->observed());
    EXPECT_EQ(trust->prompts, 1);
    trust->trusted = true;
    loop->runFor(1s);
    EXPECT_TRUE(manager->isMonitoring());
    EXPECT_TRUE(trust->observed());
}

TEST_F(HotKeyManagerTest, BrokenObservationIsRecreatedWhenTrustedElseLeftStopped) {
    track(53, 0, false);
    manager->startHotkeyMonitoring();
    source().breakConnection();
    loop->runUntilIdle();
    EXPECT_TRUE(logger->contains("Event tap was invalidated by the system."));
    ASSERT_TRUE(manager->isMonitoring());
    EXPECT_EQ(sources->starts, 2);
    source().emit(kDown, 53, 0);
    EXPECT_EQ(presses, 1);

    trust->trusted = false;
    source().breakConnection();
    loop->runUntilIdle();
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_TRUE(logger->contains("Accessibility permissions missing after invalidation. Cannot re-register yet."));
}

// A callback runs on the thread that delivered the event, and holds none of the manager's locks:
// it may replace its own hotkey with another.
TEST_F(HotKeyManagerTest, CallbacksRunOnTheObservationsThreadAndMayChangeTheHotkeys) {
    std::thread::id ranOn;
    manager->addHotKey(53, 0, [&] {
        ranOn = std::this_thread::get_id();
        manager->removeHotKey(53, 0);
        track(49, kOptionFlag, false);
    });
    manager->startHotkeyMonitoring();
    std::thread observer([&] { source().emit(kDown, 53, 0); });
    const std::thread::id observerId = observer.get_id();
    observer.join();
    EXPECT_EQ(ranOn, observerId);
    source().emit(kDown, 53, 0);  // removed by its own callback
    source().emit(kDown, 49, kOptionFlag);
    EXPECT_EQ(presses, 1);
}

// The recording hotkey is grabbed while monitoring so that it does not type into the focused
// application; a combination the desktop owns is reported and still listened to.
TEST_F(HotKeyManagerTest, GrabbedHotkeyFollowsTheObservationAndReportsTheDesktopsOwnership) {
    using Availability = HotKeyManager::Availability;
    const std::pair optionSpace{uint16_t{49}, kOptionFlag};
    std::vector<bool> reported;  // takenByDesktop of each announcement
    auto token = bus->observe(
        HotKeyManager::hotKeyGrabDidChange, TaskQueue::mainLoop(), [&](const HotKeyManager::GrabChange& grab) {
            reported.push_back(grab.takenByDesktop);
        });

    track(49, kOptionFlag, false);
    manager->grabHotKey(49, kOptionFlag);  // not monitoring: taken at the start
    EXPECT_EQ(manager->availability(49, kOptionFlag), Availability::unknown);
    manager->startHotkeyMonitoring();
    EXPECT_EQ(sources->grabbed, (std::vector{optionSpace}));
    EXPECT_EQ(manager->availability(49, kOptionFlag), Availability::available);
    EXPECT_EQ(manager->availability(63, 0), Availability::available);  // Right Ctrl is only listened to

    // A new observation (after a broken connection) takes the grab again; the desktop has it now.
    sources->desktopGrabs.push_back(optionSpace);
    source().breakConnection();
    loop->runUntilIdle();
    ASSERT_TRUE(manager->isMonitoring());
    EXPECT_TRUE(sources->grabbed.empty());
    EXPECT_EQ(manager->availability(49, kOptionFlag), Availability::takenByDesktop);
    EXPECT_TRUE(logger->contains("The desktop uses Alt + Space itself; the hotkey is only listened to."));
    source().emit(kDown, 49, kOptionFlag);  // still heard
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(reported, (std::vector{false, true}));

    // An unregistered combination is asked by trying, and given back.
    EXPECT_EQ(manager->availability(49, KeyMap::controlFlag), Availability::available);
    EXPECT_TRUE(sources->grabbed.empty());

    // Removal and teardown give the grab back.
    sources->desktopGrabs.clear();
    manager->teardown();
    manager->startHotkeyMonitoring();
    loop->runUntilIdle();
    EXPECT_EQ(sources->grabbed, (std::vector{optionSpace}));
    EXPECT_EQ(reported, (std::vector{false, true, false}));
    manager->removeHotKey(49, kOptionFlag);
    EXPECT_TRUE(sources->grabbed.empty());
    bus->remove(token);
}

// A combination the desktop's configuration binds to a command of the user's is left to it: the
// announcement and the log say so, and how to bind it to the program instead.
TEST_F(HotKeyManagerTest, AHotkeyTheDesktopConfigurationBindsIsAnnouncedAsTheUsers) {
    std::vector<std::pair<bool, bool>> reported;  // takenByDesktop and boundByUser
    auto token = bus->observe(
        HotKeyManager::hotKeyGrabDidChange, TaskQueue::mainLoop(), [&](const HotKeyManager::GrabChange& grab) {
            reported.emplace_back(grab.takenByDesktop, grab.boundByUser);
        });
    sources->userBindings.push_back({uint16_t{49}, kOptionFlag});
    track(49, kOptionFlag, false);
    manager->grabHotKey(49, kOptionFlag);
    manager->startHotkeyMonitoring();
    loop->runUntilIdle();
    EXPECT_TRUE(sources->grabbed.empty());
    EXPECT_EQ(reported, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_TRUE(logger->contains("The desktop's configuration binds Alt + Space to a command of its own, which is "
                                 "left as it is: pressing Alt + Space runs that command, not a dictation. Choose "
                                 "another hotkey, or bind Alt + Space there to this command: " +
                                 AppResources::programCommand("--toggle")));
    bus->remove(token);
}

// Escape pressed to close a desktop menu that holds the keyboard belongs to that menu; the grabbed
// recording hotkey still counts (it stops the recording while the desktop's menu is open).
TEST_F(HotKeyManagerTest, ListenOnlyHotkeysIgnoreKeysMeantForAWindowThatHoldsTheKeyboard) {
    std::atomic<int> escapes{0};
    manager->addHotKey(53, 0, [&] { ++escapes; });
    track(49, kOptionFlag, false);
    manager->grabHotKey(49, kOptionFlag);
    manager->startHotkeyMonitoring();
    const bool heldElsewhere = true;
    source().emit(kDown, 53, 0, false, heldElsewhere);
    source().emit(kDown, 49, kOptionFlag, false, heldElsewhere);
    EXPECT_EQ(escapes, 0);
    EXPECT_EQ(presses, 1);
    source().emit(kDown, 53, 0);
    EXPECT_EQ(escapes, 1);
}

}  // namespace
}  // namespace zd
