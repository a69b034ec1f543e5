// Silencing the speakers and raising the microphone for a recording, against the CI services'
// PulseAudio: what a recording changes comes back exactly, on the devices it changed.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/audio_settings.h"
#include "platform/linux/audio/pulse_audio_volumes.h"
#include "support/services.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/session_backends.h"

namespace zd {
namespace {

using test::env;
using test::run;

// A device's exact state as pactl reports it: the raw volume of each channel, then the mute flag.
struct DeviceState {
    // Raw PulseAudio volume of each channel, in the order pactl prints them; the defaulted ==
    // compares every channel and the mute flag, so one unequal channel or a stray mute fails a
    // check.
    std::vector<long> channels;
    bool muted = false;
    bool operator==(const DeviceState&) const = default;
};

// Lets gtest print a DeviceState in failure messages, e.g. "85197 58982 muted" instead of raw
// bytes.
void PrintTo(const DeviceState& s, std::ostream* os) {
    for (long c : s.channels) *os << c << ' ';
    *os << (s.muted ? "muted" : "unmuted");
}

struct Device {
    std::string kind;  // "sink" or "source"
    std::string name;

    DeviceState state() const {
        DeviceState s;
        // If pactl fails or the device is gone, no line matches and channels stays empty, which
        // never equals a two-channel state.
        const std::string volume = run("pactl get-" + kind + "-volume " + name);
        // Takes the raw number standing before " / NN%" on each channel, so a reading like "85197
        // / 130%" gives 85197 and the rounded percentage is ignored.
        const std::regex channel("(\\d+) / +\\d+%");
        for (auto it = std::sregex_iterator(volume.begin(), volume.end(), channel); it != std::sregex_iterator(); ++it)
            s.channels.push_back(std::stol((*it)[1]));
        s.muted = run("pactl get-" + kind + "-mute " + name).find("yes") != std::string::npos;
        return s;
    }
    void set(const DeviceState& s) const {
        std::string volumes;
        for (long c : s.channels) volumes += " " + std::to_string(c);
        // All channels go in one call, so a left/right imbalance such as 85197/58982 is set
        // exactly rather than averaged.
        run("pactl set-" + kind + "-volume " + name + volumes);
        // The mute flag is set apart from the volume, so a muted device keeps its stored levels.
        run("pactl set-" + kind + "-mute " + name + (s.muted ? " 1" : " 0"));
    }
};

constexpr long kNormal = 65536;  // PulseAudio's 100 %

DeviceState stereo(long left, long right, bool muted = false) { return {{left, right}, muted}; }

class RecordingVolumesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
        // The lock is taken only after the PulseAudio check passes; TearDown returns early without
        // it, so a skipped test changes nothing on the server.
        lock_.emplace();
        speakers = {"sink", run("pactl get-default-sink")};
        microphone = {"source", run("pactl get-default-source")};
        for (auto* d : {&speakers, &microphone})
            while (!d->name.empty() && (d->name.back() == '\n' || d->name.back() == ' ')) d->name.pop_back();
        ASSERT_FALSE(speakers.name.empty());
        ASSERT_FALSE(microphone.name.empty());
        speakersBefore = speakers.state();
        microphoneBefore = microphone.state();
        // Every case below uses stereo(), so both defaults must have exactly two channels for the
        // comparisons to mean anything.
        ASSERT_EQ(speakersBefore.channels.size(), 2u);
        ASSERT_EQ(microphoneBefore.channels.size(), 2u);
        settings = std::make_shared<AudioSettings>(std::make_shared<PulseAudioVolumes>(test::sessionThreads().sound),
                                                   std::make_shared<Settings>(dir.path(), "sound"));
    }
    void TearDown() override {
        if (!lock_) return;
        // The old defaults are set back before their levels, undoing any switch a test made, and
        // run even after a failed expectation.
        run("pactl set-default-sink " + speakers.name);
        run("pactl set-default-source " + microphone.name);
        speakers.set(speakersBefore);
        microphone.set(microphoneBefore);
    }

    test::TempDir dir;
    Device speakers, microphone;
    DeviceState speakersBefore, microphoneBefore;
    std::shared_ptr<AudioSettings> settings;

private:
    std::optional<test::PulseStateLock> lock_;
};

TEST_F(RecordingVolumesTest, LevelsAboveNormalAndUnequalChannelsComeBackExactly) {
    struct Case {
        const char* what;
        DeviceState speakers, microphone;
        DeviceState speakersDuring, microphoneDuring;
    };
    const std::vector<Case> cases{
        {"louder than normal, unequal", stereo(85197, 58982), stereo(98304, 98304),  // 130 %/90 %, 150 %
         stereo(0, 0), stereo(98304, 98304)},
        {"quiet, unequal", stereo(26214, 45875), stereo(39322, 52429),  // 40 %/70 %, 60 %/80 %
         stereo(0, 0), stereo(kNormal, kNormal)},
        {"one channel above normal", stereo(kNormal, 32768), stereo(78643, 32768),  // 100 %/50 %, 120 %/50 %
         stereo(0, 0), stereo(78643, kNormal)},
        {"muted speakers stay as they are", stereo(85197, 58982, true), stereo(13107, 13107, true),
         stereo(85197, 58982, true), stereo(kNormal, kNormal, true)},
    };
    // Each case ends restored to its own starting state, so the next case starts from levels it
    // set itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        speakers.set(c.speakers);
        microphone.set(c.microphone);
        settings->prepareForRecording();
        EXPECT_EQ(speakers.state(), c.speakersDuring);
        EXPECT_EQ(microphone.state(), c.microphoneDuring);
        settings->restoreAudioLevels();
        EXPECT_EQ(speakers.state(), c.speakers);
        EXPECT_EQ(microphone.state(), c.microphone);
    }
}

// Loads a module for the length of a test and unloads it afterwards.
class Module {
public:
    // The index pactl prints is trimmed of its newline; an empty index means loading failed, so
    // loaded() is false and nothing is unloaded.
    explicit Module(const std::string& arguments) : index_(run("pactl load-module " + arguments)) {
        while (!index_.empty() && (index_.back() == '\n' || index_.back() == ' ')) index_.pop_back();
    }
    ~Module() {
        // Runs when the test body ends, before TearDown points the defaults back at the original
        // devices.
        if (!index_.empty()) run("pactl unload-module " + index_);
    }
    bool loaded() const { return !index_.empty(); }

private:
    std::string index_;
};

TEST_F(RecordingVolumesTest, DevicesPluggedInDuringARecordingAreLeftAloneAndTheOldOnesComeBack) {
    speakers.set(stereo(45875, 45875));     // 70 %
    microphone.set(stereo(39322, 39322));   // 60 %
    settings->prepareForRecording();
    ASSERT_EQ(speakers.state(), stereo(0, 0));
    ASSERT_EQ(microphone.state(), stereo(kNormal, kNormal));

    // Headphones with a microphone are plugged in and become the defaults while the user speaks.
    Module headphones("module-null-sink sink_name=zd_test_headphones");
    Module headset("module-remap-source master=" + env("ZD_VMIC_FEED_SINK", "vmic_feed") +
                   ".monitor source_name=zd_test_headset channels=2");
    ASSERT_TRUE(headphones.loaded());
    ASSERT_TRUE(headset.loaded());
    const Device newSpeakers{"sink", "zd_test_headphones"}, newMicrophone{"source", "zd_test_headset"};
    // The new devices get levels of their own first, so touching them by mistake would show in the
    // checks below.
    newSpeakers.set(stereo(52429, 52429));  // 80 %
    newMicrophone.set(stereo(26214, 26214));
    run("pactl set-default-sink zd_test_headphones");
    run("pactl set-default-source zd_test_headset");

    // Called after the defaults switched: the old devices must come back, and the new defaults
    // keep 80 % and their own levels untouched.
    settings->restoreAudioLevels();
    EXPECT_EQ(speakers.state(), stereo(45875, 45875));
    EXPECT_EQ(microphone.state(), stereo(39322, 39322));
    EXPECT_EQ(newSpeakers.state(), stereo(52429, 52429));
    EXPECT_EQ(newMicrophone.state(), stereo(26214, 26214));
}

}  // namespace
}  // namespace zd
