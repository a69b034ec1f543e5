/*
 * Checks AudioSettings against fake system volumes and a settings store kept in a temporary
 * directory. Starting a recording turns the speakers down to 0 and the microphone up to 100, and
 * stopping writes back the levels read at the start. Two stored switches, for muting and for
 * boosting, decide which of those levels is touched. The fake records each write as a string such
 * as "output 0", so the tests compare the exact writes of each phase. Levels outside 0 to 100 are
 * clamped, and a static call restores every instance that prepared.
 */
#include "engine/audio_settings.h"

#include <gtest/gtest.h>

#include "support/fake_system_volumes.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

class AudioSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_shared<Settings>(dir.path(), "sound");
        settings = std::make_shared<AudioSettings>(volumes, defaults);
    }
    test::TempDir dir;
    std::shared_ptr<Settings> defaults;
    std::shared_ptr<test::FakeSystemVolumes> volumes = std::make_shared<test::FakeSystemVolumes>();
    std::shared_ptr<AudioSettings> settings;
};

TEST_F(AudioSettingsTest, RecordingSilencesAndBoostsThenRestoresBoth) {
    settings->prepareForRecording();
    EXPECT_EQ(volumes->output, 0);
    EXPECT_EQ(volumes->input, 100);
    settings->prepareForRecording();  // a second start saves nothing new
    settings->restoreAudioLevels();
    // The fake's levels before the first start were 50 and 30, and these come back. They were
    // saved by the first start, not taken from the 0 and 100 that the second start found.
    EXPECT_EQ(volumes->output, 50);
    EXPECT_EQ(volumes->input, 30);
    volumes->sets.clear();
    settings->restoreAudioLevels();  // nothing saved any more
    EXPECT_TRUE(volumes->sets.empty());
}

TEST_F(AudioSettingsTest, StartConditionsDecideWhatIsTouched) {
    struct Case {
        const char* what;
        std::optional<int> output, input;
        std::optional<bool> muted;
        std::optional<bool> muteSetting, boostSetting;
        std::vector<std::string> duringStart, atStop;
    };
    // The writes during the start show which level was lowered or boosted. The writes at the stop
    // show that a level read at the start is written back even when it was left unchanged, as in
    // the silent output and boost-off rows. A level left alone because the output was muted, or
    // because the mute switch was off or unknown, is not written back.
    const std::vector<Case> cases{
        {"muted output is left alone", 50, 30, true, {}, {}, {"input 100"}, {"input 30"}},
        {"silent output is not lowered", 0, 30, false, {}, {}, {"input 100"}, {"output 0", "input 30"}},
        {"boost off still restores the input", 50, 30, false, {}, false, {"output 0"}, {"output 50", "input 30"}},
        {"mute off", 50, 30, false, false, {}, {"input 100"}, {"input 30"}},
        {"unknown mute state", 50, 30, std::nullopt, {}, {}, {"input 100"}, {"input 30"}},
        // The saved output is written back as it was (the same value), the input was never read.
        {"unreadable input changes nothing", 50, std::nullopt, false, {}, {}, {}, {"output 50"}},
        {"unreadable output changes nothing but restores the input", std::nullopt, 30, false, {}, {}, {},
         {"input 30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        volumes->output = c.output;
        volumes->input = c.input;
        volumes->muted = c.muted;
        // Both switches are removed before each row, so a row that leaves one unset tests its
        // default and not the previous row's value.
        defaults->remove("muteOutputDuringRecording");
        defaults->remove("boostMicDuringRecording");
        if (c.muteSetting) defaults->set("muteOutputDuringRecording", Settings::Value(*c.muteSetting));
        if (c.boostSetting) defaults->set("boostMicDuringRecording", Settings::Value(*c.boostSetting));
        volumes->sets.clear();
        settings->prepareForRecording();
        EXPECT_EQ(volumes->sets, c.duringStart);
        volumes->sets.clear();
        settings->restoreAudioLevels();
        EXPECT_EQ(volumes->sets, c.atStop);
    }
}

TEST_F(AudioSettingsTest, SpeakersComeBackWhenMuteIsSwitchedOffDuringTheRecording) {
    settings->prepareForRecording();
    ASSERT_EQ(volumes->output, 0);
    defaults->set("muteOutputDuringRecording", Settings::Value(false));
    // Restoring does not check the switch again, so the output saved at the start comes back to 50
    // even though muting is now off.
    settings->restoreAudioLevels();
    EXPECT_EQ(volumes->output, 50);
}

TEST_F(AudioSettingsTest, LevelsAreClampedToZeroToHundred) {
    settings->setSpeakerLevel(150);
    settings->setSpeakerLevel(-5);
    settings->setMicLevel(101);
    // Each call writes its clamped value: 150 becomes 100 and -5 becomes 0 for the speakers, and
    // 101 becomes 100 for the microphone. The getters then read back the last write of each.
    EXPECT_EQ(volumes->sets, (std::vector<std::string>{"output 100", "output 0", "input 100"}));
    EXPECT_EQ(settings->getCurrentSpeakerLevel(), 0);
    EXPECT_EQ(settings->getCurrentMicLevel(), 100);
}

TEST_F(AudioSettingsTest, TerminationRestoresEveryPreparedSettings) {
    settings->prepareForRecording();
    // This is called on the class, with no instance, and still gives the fixture's prepared
    // instance its levels back.
    AudioSettings::restoreAllAudioLevels();
    EXPECT_EQ(volumes->output, 50);
    EXPECT_EQ(volumes->input, 30);
}

}  // namespace
}  // namespace zd
