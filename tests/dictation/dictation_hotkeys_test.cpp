// The recording hotkey and Escape of the dictation controller: the fn fallback, a change of the
// stored preset, the grab, and presses reaching the controller on the main queue.
#include <gtest/gtest.h>

#include "dictation/dictation_controller.h"
#include "dictation/dictation_hotkeys.h"
#include "support/fake_dictation_machine.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

class DictationHotkeysTest : public test::MainLoopTest {
protected:
    test::TempDir dir;
    test::FakeDictationMachine machine{dir.path()};
    std::shared_ptr<DictationController> controller = DictationController::make(machine.collaborators());
    std::shared_ptr<DictationHotkeys> hotkeys = std::make_shared<DictationHotkeys>(machine, controller);
};

TEST_F(DictationHotkeysTest, FnFallbackIsReplacedByTheFirstStoredPreset) {
    machine.hotkey.reset();
    hotkeys->install();
    loop->runUntilIdle();
    EXPECT_EQ(machine.monitoringStarts.load(), 1);
    EXPECT_TRUE(machine.hasHotkey(63, 0));
    EXPECT_TRUE(machine.hasHotkey(53, 0));

    machine.hotkey = HotkeyPreset(49, 0x80000);
    NotificationCenter::defaultCenter().post("recordingHotkeyDidChange", {}, {{"newPreset", *machine.hotkey}});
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
    NotificationCenter::defaultCenter().post("recordingHotkeyDidChange", {}, {{"oldPreset", old}});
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
    NotificationCenter::defaultCenter().post("recordingHotkeyDidChange");
    loop->runUntilIdle();
    EXPECT_EQ(machine.hotkeyAdds - before, 1);  // one observer, one registration

    // Once the controller is gone a press does nothing.
    controller.reset();
    machine.press(49, 0x80000);
    loop->runUntilIdle();
    EXPECT_EQ(machine.starts.load(), 1);
}

}  // namespace
}  // namespace zd
