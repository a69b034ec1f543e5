// The recording hotkey and Escape of the dictation controller: the fn fallback, a change of the
// stored preset, the grab, presses reaching the controller on the main queue, and Escape taken
// during a dictation where the desktop shows only grabbed keys.
#include <gtest/gtest.h>

#include "dictation/dictation_controller.h"
#include "dictation/dictation_hotkeys.h"
#include "support/fake_dictation_machine.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

class DictationHotkeysTest : public test::MainLoopTest {
protected:
    // The controller's start-up look for unfinished recordings runs on a worker, which holds it
    // for a while; the machine it uses goes only once the controller has.
    void TearDown() override {
        hotkeys.reset();
        controller.reset();
        EXPECT_TRUE(loop->runUntil([&] { return weakController.expired(); }, 30s));
        MainLoopTest::TearDown();
    }

    test::TempDir dir;
    test::FakeDictationMachine machine{dir.path()};
    EventBus bus;
    std::shared_ptr<DictationController> controller = DictationController::make(machine.collaborators());
    std::weak_ptr<DictationController> weakController = controller;
    std::shared_ptr<DictationHotkeys> hotkeys = std::make_shared<DictationHotkeys>(machine, bus, controller);
};

TEST_F(DictationHotkeysTest, FnFallbackIsReplacedByTheFirstStoredPreset) {
    machine.hotkey.reset();
    hotkeys->install();
    loop->runUntilIdle();
    EXPECT_EQ(machine.monitoringStarts.load(), 1);
    EXPECT_TRUE(machine.hasHotkey(63, 0));
    EXPECT_TRUE(machine.hasHotkey(53, 0));

    machine.hotkey = HotkeyPreset(49, 0x80000);
    bus.post(HotkeyService::recordingHotkeyDidChange, HotkeyService::Change{std::nullopt, machine.hotkey});
    loop->runUntilIdle();
    EXPECT_FALSE(machine.hasHotkey(63, 0));
    EXPECT_TRUE(machine.hasHotkey(49, 0x80000));
    EXPECT_EQ(machine.hotkeyCount(), 2u);
    // The recording hotkey is grabbed so that it types nothing; Escape is only listened to.
    EXPECT_TRUE(machine.isGrabbed(49, 0x80000));
    EXPECT_FALSE(machine.isGrabbed(53, 0));

    // Clearing the preset removes the old key and registers nothing in its place.
    const HotkeyPreset old = *machine.hotkey;
    machine.hotkey.reset();
    bus.post(HotkeyService::recordingHotkeyDidChange, HotkeyService::Change{old, std::nullopt});
    loop->runUntilIdle();
    EXPECT_FALSE(machine.hasHotkey(49, 0x80000));
    EXPECT_EQ(machine.hotkeyCount(), 1u);
    EXPECT_FALSE(hotkeys->registeredRecordingHotkey());
}

TEST_F(DictationHotkeysTest, PressesReachTheControllerOnTheMainQueueAndAReinstallObservesOnce) {
    controller->setReady(true);
    hotkeys->install();
    machine.press(49, 0x80000);
    EXPECT_EQ(machine.starts.load(), 0);  // only handed on
    loop->runUntilIdle();
    EXPECT_EQ(machine.starts.load(), 1);
    EXPECT_EQ(machine.state(), StatusState::recording);
    machine.press(53, 0);
    loop->runUntilIdle();
    EXPECT_EQ(machine.state(), StatusState::none);
    EXPECT_FALSE(machine.recording);

    hotkeys->teardown();
    EXPECT_EQ(machine.hotkeyCount(), 0u);
    hotkeys->install();
    const int before = machine.hotkeyAdds;
    bus.post(HotkeyService::recordingHotkeyDidChange);
    loop->runUntilIdle();
    EXPECT_EQ(machine.hotkeyAdds - before, 1);  // one observer, one registration

    // Once the controller is gone a press does nothing.
    controller.reset();
    machine.press(49, 0x80000);
    loop->runUntilIdle();
    EXPECT_EQ(machine.starts.load(), 1);
}

// Where only grabbed keys reach the program, Escape is held from the start of a dictation to its
// end and nowhere else; elsewhere it is never taken from other programs. A second claim (the next
// sign-in's set-up) follows its own state only.
TEST_F(DictationHotkeysTest, EscapeIsGrabbedOnlyDuringADictationWhereOnlyGrabbedKeysArrive) {
    for (const bool onlyGrabbed : {true, false}) {
        SCOPED_TRACE(onlyGrabbed ? "only grabbed keys" : "every key");
        machine.onlyGrabbedKeys = onlyGrabbed;
        ObservableValue<StatusState> state{StatusState::none};
        hotkeys->claimEscapeDuringDictation(state);
        const struct {
            StatusState state;
            bool grabbed;
        } steps[] = {{StatusState::recording, onlyGrabbed},
                     {StatusState::transcribing, onlyGrabbed},
                     {StatusState::postProcessing, onlyGrabbed},
                     {StatusState::none, false},
                     {StatusState::recording, onlyGrabbed},
                     {StatusState::none, false}};
        for (const auto& step : steps) {
            state = step.state;
            EXPECT_EQ(machine.isGrabbed(53, 0), step.grabbed) << static_cast<int>(step.state);
        }
    }

    machine.onlyGrabbedKeys = true;
    ObservableValue<StatusState> earlier{StatusState::none}, later{StatusState::none};
    hotkeys->claimEscapeDuringDictation(earlier);
    hotkeys->claimEscapeDuringDictation(later);
    earlier = StatusState::recording;
    EXPECT_FALSE(machine.isGrabbed(53, 0));
    later = StatusState::recording;
    EXPECT_TRUE(machine.isGrabbed(53, 0));
    later = StatusState::none;
    EXPECT_FALSE(machine.isGrabbed(53, 0));
}

}  // namespace
}  // namespace zd
