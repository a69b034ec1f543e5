/*
 * Tests the sound preferences view model over a real MicrophoneService fed by a fake device list
 * and a shared event bus. The defaults apply without being written: default mic off, mute and
 * boost on, no chosen device. Each assignment writes through, and assigning nullopt removes the
 * device key. ensureInternalMicIfNeeded picks a device only when none is chosen, preferring the
 * first built-in mic and otherwise the first one listed. A devices-changed post refreshes the list
 * and repeats that choice.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_audio_devices.h"
#include "support/temp_store.h"
#include "viewmodels/sound_preferences_view_model.h"

namespace zd {
namespace {

using Transport = AudioInputDevice::Transport;

using test::FakeAudioDevices;

// The device's name is derived from its uid; every other field is the same for all devices built
// here.
AudioInputDevice input(std::string uid, Transport transport) {
    return AudioInputDevice{uid, uid + " name", transport, 1, true, false};
}

class SoundPreferencesViewModelTest : public ::testing::Test {
protected:
    test::TempStore temp;
    std::shared_ptr<Settings> defaults = temp.defaults();
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    // The service and the view model share one bus, so a devices-changed post reaches the view
    // model's observer.
    std::shared_ptr<MicrophoneService> microphones = std::make_shared<MicrophoneService>(devices, bus);

    std::unique_ptr<SoundPreferencesViewModel> make() {
        return std::make_unique<SoundPreferencesViewModel>(microphones, defaults, bus);
    }
};

TEST_F(SoundPreferencesViewModelTest, DefaultsWithNothingStoredAndNothingWritten) {
    devices->devices = {input("usb", Transport::usb)};
    auto vm = make();
    EXPECT_FALSE(vm->useDefaultMic.get());
    EXPECT_TRUE(vm->muteOutputDuringRecording.get());
    EXPECT_TRUE(vm->boostMicDuringRecording.get());
    EXPECT_EQ(vm->selectedMicrophoneID.get(), std::nullopt);
    ASSERT_EQ(vm->availableMicrophones.get().size(), 1u);
    // An empty store shows that construction and the first device read wrote nothing.
    EXPECT_TRUE(defaults->values().empty());
}

TEST_F(SoundPreferencesViewModelTest, ReadsStoredSettingsAndWritesEveryAssignment) {
    defaults->set("useDefaultMic", true);
    defaults->set("muteOutputDuringRecording", false);
    defaults->set("selectedMicrophoneID", "usb");
    auto vm = make();
    EXPECT_TRUE(vm->useDefaultMic.get());
    EXPECT_FALSE(vm->muteOutputDuringRecording.get());
    EXPECT_TRUE(vm->boostMicDuringRecording.get());
    EXPECT_EQ(vm->selectedMicrophoneID.get(), "usb");

    vm->boostMicDuringRecording = false;
    vm->useDefaultMic = false;
    EXPECT_FALSE(defaults->boolean("boostMicDuringRecording"));
    EXPECT_TRUE(defaults->contains("useDefaultMic"));
    EXPECT_FALSE(defaults->boolean("useDefaultMic"));

    // Assigning nullopt deletes the key rather than storing an empty value.
    vm->selectedMicrophoneID = std::nullopt;
    EXPECT_FALSE(defaults->contains("selectedMicrophoneID"));
}

struct ChoiceCase {
    const char* name;
    std::vector<AudioInputDevice> devices;
    std::optional<std::string> expected;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChoosingAMicrophone : public SoundPreferencesViewModelTest, public ::testing::WithParamInterface<ChoiceCase> {};

// The choice is both shown and persisted. For the empty list neither is set, and the stored string
// reads back as none.
TEST_P(ChoosingAMicrophone, PrefersTheFirstBuiltInThenTheFirst) {
    devices->devices = GetParam().devices;
    auto vm = make();
    vm->ensureInternalMicIfNeeded();
    EXPECT_EQ(vm->selectedMicrophoneID.get(), GetParam().expected);
    EXPECT_EQ(defaults->string("selectedMicrophoneID"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChoosingAMicrophone,
    ::testing::Values(
        ChoiceCase{"ExternalThenBuiltIn", {input("usb", Transport::usb), input("internal", Transport::builtIn)}, "internal"},
        ChoiceCase{"TwoBuiltIn", {input("a", Transport::builtIn), input("b", Transport::builtIn)}, "a"},
        ChoiceCase{"NoBuiltIn", {input("usb", Transport::usb), input("bt", Transport::bluetooth)}, "usb"},
        ChoiceCase{"Empty", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored ID that matches no listed device still counts as chosen, so neither the ensure call nor
// a device change replaces it with the built-in mic.
TEST_F(SoundPreferencesViewModelTest, AChosenDeviceThatWentAwayStaysChosen) {
    defaults->set("selectedMicrophoneID", "unplugged");
    devices->devices = {input("internal", Transport::builtIn)};
    auto vm = make();
    vm->ensureInternalMicIfNeeded();
    bus->post(MicrophoneService::microphoneDevicesChanged);
    EXPECT_EQ(vm->selectedMicrophoneID.get(), "unplugged");
    EXPECT_EQ(defaults->string("selectedMicrophoneID"), "unplugged");
}

TEST_F(SoundPreferencesViewModelTest, DeviceChangeRefreshesAndChoosesWhenNothingIsChosen) {
    auto vm = make();
    EXPECT_TRUE(vm->availableMicrophones.get().empty());

    devices->devices = {input("usb", Transport::usb), input("internal", Transport::builtIn)};
    bus->post(MicrophoneService::microphoneDevicesChanged);
    EXPECT_EQ(vm->availableMicrophones.get().size(), 2u);
    EXPECT_EQ(vm->selectedMicrophoneID.get(), "internal");

    // After the view model is destroyed, a further post must not reach it; the test fails only by
    // crashing.
    vm.reset();  // no longer observed afterwards
    bus->post(MicrophoneService::microphoneDevicesChanged);
}

}  // namespace
}  // namespace zd
