#include "engine/audio_settings.h"

#include <gtest/gtest.h>

#include "support/fake_script_executor.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

class AudioSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_shared<Settings>(dir.path(), "sound");
        settings = std::make_shared<AudioSettings>(executor, defaults);
    }
    test::TempDir dir;
    std::shared_ptr<Settings> defaults;
    std::shared_ptr<test::FakeScriptExecutor> executor = std::make_shared<test::FakeScriptExecutor>();
    std::shared_ptr<AudioSettings> settings;
};

TEST_F(AudioSettingsTest, RecordingSilencesAndBoostsThenRestoresBoth) {
    settings->prepareForRecording();
    EXPECT_EQ(executor->output, 0);
    EXPECT_EQ(executor->input, 100);
    settings->prepareForRecording();  // a second start saves nothing new
    settings->restoreAudioLevels();
    EXPECT_EQ(executor->output, 50);
    EXPECT_EQ(executor->input, 30);
    executor->ran.clear();
    settings->restoreAudioLevels();  // nothing saved any more
    EXPECT_TRUE(executor->sets().empty());
}

TEST_F(AudioSettingsTest, StartConditionsDecideWhatIsTouched) {
    struct Case {
        const char* what;
        std::optional<int> output, input, muted;
        std::optional<bool> muteSetting, boostSetting;
        std::vector<std::string> duringStart, atStop;
    };
    const std::vector<Case> cases{
        {"muted output is left alone", 50, 30, 1, {}, {}, {"set volume input volume 100"}, {"set volume input volume 30"}},
        {"silent output is not lowered", 0, 30, 0, {}, {}, {"set volume input volume 100"},
         {"set volume output volume 0", "set volume input volume 30"}},
        {"boost off still restores the input", 50, 30, 0, {}, false, {"set volume output volume 0"},
         {"set volume output volume 50", "set volume input volume 30"}},
        {"mute off", 50, 30, 0, false, {}, {"set volume input volume 100"}, {"set volume input volume 30"}},
        {"unknown mute state", 50, 30, std::nullopt, {}, {}, {"set volume input volume 100"}, {"set volume input volume 30"}},
        // The saved output is written back as it was (the same value), the input was never read.
        {"unreadable input changes nothing", 50, std::nullopt, 0, {}, {}, {}, {"set volume output volume 50"}},
        {"unreadable output changes nothing but restores the input", std::nullopt, 30, 0, {}, {}, {},
         {"set volume input volume 30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        executor->output = c.output;
        executor->input = c.input;
        executor->muted = c.muted;
        defaults->removeObject("muteOutputDuringRecording");
        defaults->removeObject("boostMicDuringRecording");
        if (c.muteSetting) defaults->set("muteOutputDuringRecording", Settings::Value(*c.muteSetting));
        if (c.boostSetting) defaults->set("boostMicDuringRecording", Settings::Value(*c.boostSetting));
        executor->ran.clear();
        settings->prepareForRecording();
        EXPECT_EQ(executor->sets(), c.duringStart);
        executor->ran.clear();
        settings->restoreAudioLevels();
        EXPECT_EQ(executor->sets(), c.atStop);
    }
}

TEST_F(AudioSettingsTest, SpeakersComeBackWhenMuteIsSwitchedOffDuringTheRecording) {
    settings->prepareForRecording();
    ASSERT_EQ(executor->output, 0);
    defaults->set("muteOutputDuringRecording", Settings::Value(false));
    settings->restoreAudioLevels();
    EXPECT_EQ(executor->output, 50);
}

TEST_F(AudioSettingsTest, LevelsAreClampedToZeroToHundred) {
    settings->setSpeakerLevel(150);
    settings->setSpeakerLevel(-5);
    settings->setMicLevel(101);
    EXPECT_EQ(executor->sets(), (std::vector<std::string>{"set volume output volume 100", "set volume output volume 0",
                                                          "set volume input volume 100"}));
    EXPECT_EQ(settings->getCurrentSpeakerLevel(), 0);
    EXPECT_EQ(settings->getCurrentMicLevel(), 100);
}

TEST_F(AudioSettingsTest, TerminationRestoresEveryPreparedSettings) {
    settings->prepareForRecording();
    AudioSettings::restoreAllAudioLevels();
    EXPECT_EQ(executor->output, 50);
    EXPECT_EQ(executor->input, 30);
}

}  // namespace
}  // namespace zd
