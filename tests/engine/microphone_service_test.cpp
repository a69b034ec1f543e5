/*
 * Tests MicrophoneService against FakeAudioDevices: which inputs it lists, how
 * applyMicrophoneSelection turns the stored choice into a default-input change, the delayed change
 * notification, and that the main thread never waits on the device source. Calls that read devices
 * go through offMain on a separate thread, because on the main thread the service answers from
 * what it last heard, as the last test shows. The fake records each default-input set call and can
 * refuse them, so each selection case checks both the calls made and the outcome reported.
 */
#include "engine/microphone_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "runtime/event_bus.h"
#include "support/fake_audio_devices.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using Transport = AudioInputDevice::Transport;
using test::inputDevice;

class MicrophoneServiceTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        defaults = std::make_shared<Settings>(dir.path(), "mics");
        // The settings store goes only to applyMicrophoneSelection; the service itself is built
        // from the devices and the bus.
        service = std::make_shared<MicrophoneService>(devices, bus);
    }
    // Runs `work` on a thread other than the main one, as the recorder's queue does.
    template <class F>
    static auto offMain(F work) {
        // std::launch::async starts a new thread and get() waits for it, so the call is
        // synchronous yet never runs on the main thread; anything work throws is rethrown here.
        return std::async(std::launch::async, std::move(work)).get();
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        // Keeps the ids in the order the service returns them.
        for (const auto& m : offMain([&] { return service->getAvailableMicrophones(); })) out.push_back(m.id());
        return out;
    }
    test::TempDir dir;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<Settings> defaults;
    std::shared_ptr<test::FakeAudioDevices> devices = std::make_shared<test::FakeAudioDevices>();
    std::shared_ptr<MicrophoneService> service;
};

TEST_F(MicrophoneServiceTest, ListsOnlyUsableInputsInServerOrder) {
    // Only usb, builtin and bt survive, in their listed order; the others differ by transport,
    // channel count, the extra flags, or a name such as BlackHole, Soundflower, loopback, VB-Audio
    // or an empty one.
    devices->devices = std::vector<AudioInputDevice>{
        inputDevice("usb", "USB Mic"),
        inputDevice("builtin", "Built-in", Transport::builtIn),
        inputDevice("speakers.monitor", "Monitor of Speakers", Transport::builtIn, 2, true),
        inputDevice("agg", "Aggregate", Transport::aggregate),
        inputDevice("virt", "Virtual", Transport::virtualDevice),
        inputDevice("unknown", "No bus", Transport::unknown),
        inputDevice("mute", "No channels", Transport::usb, 0),
        inputDevice("dead", "Gone", Transport::usb, 1, false, false),
        inputDevice("bh", "BlackHole 2ch"),
        inputDevice("lb", "my LoopBack device"),
        inputDevice("vb", "VB-Audio Cable"),
        inputDevice("sf", "Soundflower"),
        inputDevice("noname", ""),
        inputDevice("bt", "Headset", Transport::bluetooth),
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"usb", "builtin", "bt"}));
    auto list = offMain([&] { return service->getAvailableMicrophones(); });
    // The built-in entry is marked internal and the USB one is not.
    EXPECT_FALSE(list[0].isInternalMicrophone());
    EXPECT_TRUE(list[1].isInternalMicrophone());
    // deviceID returns the id when a listed device has it, and nothing otherwise.
    EXPECT_EQ(offMain([&] { return service->deviceID("builtin"); }), "builtin");
    EXPECT_FALSE(offMain([&] { return service->deviceID("nope"); }));
    // With no list at all, listing gives an empty vector and lookups fail.
    devices->devices.reset();  // the list cannot be read
    EXPECT_TRUE(offMain([&] { return service->getAvailableMicrophones(); }).empty());
    EXPECT_FALSE(offMain([&] { return service->deviceID("usb"); }));
}

TEST_F(MicrophoneServiceTest, ApplyingTheChoiceSetsTheDefaultInput) {
    using Outcome = MicrophoneService::Selection::Outcome;
    struct Case {
        const char* what;
        std::vector<AudioInputDevice> list;
        std::optional<bool> useDefaultMic;
        std::optional<std::string> selected;
        bool refuseSet;
        std::vector<std::string> expectedSets;
        // What the start is told: a chosen microphone that is gone names the one used instead.
        Outcome outcome = Outcome::chosen;
        std::string usedInstead = {};
    };
    const auto usb = inputDevice("usb", "USB Mic"), usb2 = inputDevice("usb2", "USB Two");
    const auto builtin = inputDevice("builtin", "Built-in", Transport::builtIn);
    // Traced: "gone" with no built-in sets the first listed device, usb, and reports "USB Mic";
    // with no choice, builtin is set even though usb2 comes first; a refused usb set is followed
    // by a builtin set; useDefaultMic true sets nothing; an empty list sets nothing and reports
    // noMicrophone.
    const std::vector<Case> cases{
        {"chosen device", {usb, builtin}, {}, "usb", false, {"usb"}},
        {"system default kept", {usb, builtin}, true, "usb", false, {}},
        {"unplugged choice falls back to built-in", {usb, builtin}, false, "gone", false, {"builtin"},
         Outcome::substituted, "Built-in"},
        {"no built-in: first device", {usb, usb2}, {}, "gone", false, {"usb"}, Outcome::substituted, "USB Mic"},
        {"no choice", {usb2, builtin}, {}, {}, false, {"builtin"}},
        {"refused change falls back", {usb, builtin}, {}, "usb", true, {"usb", "builtin"}, Outcome::substituted,
         "Built-in"},
        {"nothing to choose", {}, {}, "usb", false, {}, Outcome::noMicrophone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        devices->devices = c.list;
        devices->setCalls.clear();
        devices->refuseSet = c.refuseSet;
        // Both keys are removed first so one case's choice cannot leak into the next.
        defaults->remove("useDefaultMic");
        defaults->remove("selectedMicrophoneID");
        if (c.useDefaultMic) defaults->set("useDefaultMic", Settings::Value(*c.useDefaultMic));
        if (c.selected) defaults->set("selectedMicrophoneID", *c.selected);
        // The static call takes both the service and the store, and runs off the main thread as
        // the recorder's work does.
        const auto selection = offMain([&] { return MicrophoneService::applyMicrophoneSelection(service, defaults); });
        EXPECT_EQ(devices->setCalls, c.expectedSets);
        EXPECT_EQ(selection.outcome, c.outcome);
        if (c.outcome == Outcome::substituted) {
            EXPECT_EQ(selection.deviceName, c.usedInstead);
        }
    }
}

TEST_F(MicrophoneServiceTest, EachChangeReportPostsOneNotificationATenthOfASecondLater) {
    int posts = 0;
    auto token = bus->observe(MicrophoneService::microphoneDevicesChanged, nullptr, [&] { ++posts; });
    service->startObservingDeviceChanges();
    ASSERT_TRUE(devices->handler);
    // Two reports in a row give two posts, not one merged post.
    devices->handler(AudioDevices::Change::anyProperty);
    devices->handler(AudioDevices::Change::defaultInput);
    // At 99 ms nothing has posted; one more millisecond reaches the 100 ms delay and both posts
    // arrive together.
    loop->runFor(99ms);
    EXPECT_EQ(posts, 0);
    loop->runFor(1ms);
    EXPECT_EQ(posts, 2);
    bus->remove(token);
}

// A sound server that does not answer (stopped) never holds the main thread: it is answered at
// once from what the server said last (nothing yet), and told when the server's answer comes.
TEST_F(MicrophoneServiceTest, TheMainThreadIsAnsweredAtOnceAndToldWhenTheServerAnswers) {
    // The fake blocks each inputDevices() call until answer() is called, standing in for a sound
    // server that has stopped.
    struct StalledDevices : test::FakeAudioDevices {
        std::mutex mutex;
        std::condition_variable cv;
        bool answering = false;
        std::optional<std::vector<AudioInputDevice>> inputDevices() override {
            std::unique_lock lock(mutex);
            // The predicate covers spurious wakeups and an answer() that comes before the wait
            // starts.
            cv.wait(lock, [&] { return answering; });
            return devices;
        }
        void answer() {
            std::lock_guard lock(mutex);
            answering = true;
            cv.notify_all();
        }
    };
    auto stalled = std::make_shared<StalledDevices>();
    stalled->devices = std::vector<AudioInputDevice>{inputDevice("usb", "USB Mic"),
                                                     inputDevice("builtin", "Built-in", Transport::builtIn)};
    stalled->defaultInput = "usb";
    auto microphones = std::make_shared<MicrophoneService>(stalled, bus);
    int posts = 0;
    auto token = bus->observe(MicrophoneService::microphoneDevicesChanged, nullptr, [&] { ++posts; });
    // On the main thread these return the empty starting answer at once instead of waiting on the
    // blocked device call.
    EXPECT_TRUE(microphones->getAvailableMicrophones().empty()) << "nothing known yet";
    EXPECT_EQ(microphones->defaultMicrophoneName(), std::nullopt);
    stalled->answer();
    // Spins the main loop until the post that follows the server's answer arrives; the assertion
    // fails if runUntil reports it never did.
    ASSERT_TRUE(loop->runUntil([&] { return posts > 0; }));
    EXPECT_EQ(microphones->getAvailableMicrophones().size(), 2u);
    // The default input id "usb" is resolved to its display name from the refreshed list.
    EXPECT_EQ(microphones->defaultMicrophoneName(), "USB Mic");
    bus->remove(token);
}

}  // namespace
}  // namespace zd
