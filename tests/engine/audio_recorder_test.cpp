#include "engine/audio_recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <future>
#include <random>

#include "engine/audio_spectrum_analyzer.h"
#include "foundation/config_manager.h"
#include "support/fake_audio_converter.h"
#include "support/fake_audio_settings.h"
#include "support/fake_capture.h"
#include "support/fake_file_recorder.h"
#include "support/fake_logger.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Result = std::expected<fs::path, Error>;

class AudioRecorderTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        fs::create_directories(tmp);
        recorder = make();
    }
    std::shared_ptr<AudioRecorder> make(std::shared_ptr<AudioConverter> converter = AudioConverter::shared()) {
        AudioRecorder::Environment env;
        env.capture = capture;
        env.converter = std::move(converter);
        env.logger = logger;
        env.config = config;
        env.applicationSupportDirectory = [this] { return std::optional<fs::path>(dir / "support"); };
        env.temporaryDirectory = [this] { return tmp; };
        env.applyMicrophoneSelection = [this] { ++microphoneSelections; };
        env.now = [this] { return now; };
        return std::make_shared<AudioRecorder>(settings, env);
    }
    Result stop() {
        std::promise<Result> promise;
        auto future = promise.get_future();
        auto shared = std::make_shared<std::promise<Result>>(std::move(promise));
        recorder->stopRecording([shared](Result r) { shared->set_value(std::move(r)); });
        if (future.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the stop never called back";
            return std::unexpected(Error(GenericError{"Test", 0, "timeout"}));
        }
        return future.get();
    }
    std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    fs::path folder() const { return dir / "support" / "Zantiq Dictation"; }

    test::TempDir dir;
    fs::path tmp = dir / "tmp";
    std::shared_ptr<test::FakeCapture> capture = std::make_shared<test::FakeCapture>();
    std::shared_ptr<test::FakeAudioSettings> settings = std::make_shared<test::FakeAudioSettings>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<ConfigManager> config = std::make_shared<ConfigManager>();
    std::shared_ptr<AudioRecorder> recorder;
    AudioRecorder::Clock::time_point now = AudioRecorder::Clock::time_point(std::chrono::seconds(1765000000));
    int microphoneSelections = 0;
};

TEST_F(AudioRecorderTest, StopHandsBackA16kHzMonoRecordingInTheApplicationFolder) {
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(capture->running);
    EXPECT_EQ(microphoneSelections, 1);
    EXPECT_EQ(settings->prepares, 1);
    const fs::path temporary = capture->made.at(0)->path;
    EXPECT_EQ(fs::path(temporary).parent_path(), tmp);
    EXPECT_TRUE(fs::path(temporary).filename().string().starts_with("tempRecording-"));

    auto result = stop();
    ASSERT_TRUE(result) << result.error().localizedDescription();
    EXPECT_EQ(*result, folder() / "recording_1765000000.wav");
    SF_INFO info{};
    SNDFILE* file = sf_open(result->c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(info.frames, 8000, 16);  // the fake records 0.5 s
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(filesIn(tmp).empty());
    EXPECT_EQ(settings->restores, 1);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(capture->running);
    EXPECT_FALSE(capture->tap);
}

TEST_F(AudioRecorderTest, SecondStartWhileRecordingDoesNothing) {
    ASSERT_TRUE(recorder->startRecording());
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(capture->made.size(), 1u);
    EXPECT_EQ(settings->prepares, 1);
    EXPECT_TRUE(stop());
}

TEST_F(AudioRecorderTest, PreWarmedFileIsUsedByTheNextStartOnly) {
    recorder->preWarmAudioEngine();
    recorder->preWarmAudioEngine();  // still prepared: no second file
    ASSERT_EQ(capture->made.size(), 1u);
    EXPECT_TRUE(capture->tap);
    EXPECT_FALSE(capture->running);
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(capture->made.size(), 1u);
    EXPECT_TRUE(capture->made[0]->isRecording());
    ASSERT_TRUE(stop());
    now += 5s;
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(capture->made.size(), 2u);
    EXPECT_TRUE(stop());
}

// A prepared file nobody recorded into goes with its recorder and at the end of the process; a
// file being recorded into is the user's words and stays, and is still handed on.
TEST_F(AudioRecorderTest, UnusedPreparedFileIsRemovedButARecordingInProgressIsKept) {
    recorder->preWarmAudioEngine();
    ASSERT_EQ(filesIn(tmp).size(), 1u);
    recorder.reset();
    EXPECT_TRUE(filesIn(tmp).empty()) << "destroyed while prepared";

    recorder = make();
    ASSERT_TRUE(recorder->startRecording());
    const auto recording = filesIn(tmp);
    ASSERT_EQ(recording.size(), 1u);
    recorder.reset();
    EXPECT_EQ(filesIn(tmp), recording) << "destroyed while recording";
    fs::remove(tmp / recording[0]);

    capture = std::make_shared<test::FakeCapture>();
    auto idle = make();
    idle->preWarmAudioEngine();
    capture = std::make_shared<test::FakeCapture>();
    recorder = make();
    ASSERT_TRUE(recorder->startRecording());
    ASSERT_EQ(filesIn(tmp).size(), 2u);
    AudioRecorder::removeUnusedPreparedFilesOfAllRecorders();
    EXPECT_EQ(filesIn(tmp), std::vector<std::string>{fs::path(capture->made[0]->path).filename().string()});
    EXPECT_TRUE(stop()) << "the recording is still handed on";
}

TEST_F(AudioRecorderTest, StartRecordsIntoANewFileWhenThePreparedOneWasCleared) {
    recorder->preWarmAudioEngine();
    ASSERT_EQ(capture->made.size(), 1u);
    fs::remove(capture->made[0]->path);
    ASSERT_TRUE(recorder->startRecording());
    ASSERT_EQ(capture->made.size(), 2u);
    EXPECT_FALSE(capture->made[0]->isRecording());
    EXPECT_TRUE(capture->made[1]->isRecording());
    EXPECT_TRUE(stop());
}

// What a killed run leaves is an empty prepared file; the first preparation of a later run
// removes those once they are old, and nothing else.
TEST_F(AudioRecorderTest, FirstPreparationRemovesOnlyOldEmptyPreparedFiles) {
    const auto old = now - AudioRecorder::abandonedPreparedFileAge - 1min;
    const auto recent = now - AudioRecorder::abandonedPreparedFileAge + 1min;
    struct Case {
        std::string name;
        std::size_t size;
        AudioRecorder::Clock::time_point written;
        bool kept;
    };
    const std::vector<Case> cases{
        {"tempRecording-HEADER.wav", 44, old, false},
        {"tempRecording-EMPTY.wav", 0, old, false},
        {"tempRecording-RECENT.wav", 44, recent, true},  // may be a running program's
        {"tempRecording-SAMPLES.wav", 45, old, true},   // a recording a killed run never handed on
        {"tempRecording-NOTES.txt", 44, old, true},
        {"recording-HEADER.wav", 44, old, true},
    };
    for (const auto& c : cases) {
        std::ofstream(tmp / c.name) << std::string(c.size, 'x');
        fs::last_write_time(tmp / c.name, fs::file_time_type::clock::from_sys(c.written));
    }
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "target.wav") << std::string(44, 'x');
    fs::last_write_time(dir / "elsewhere" / "target.wav", fs::file_time_type::clock::from_sys(old));
    fs::create_symlink(dir / "elsewhere" / "target.wav", tmp / "tempRecording-LINK.wav");
    fs::create_directory(tmp / "tempRecording-FOLDER.wav");

    recorder->preWarmAudioEngine();
    ASSERT_EQ(capture->made.size(), 1u);
    std::vector<std::string> expected{fs::path(capture->made[0]->path).filename().string(), "tempRecording-LINK.wav",
                                      "tempRecording-FOLDER.wav"};
    for (const auto& c : cases)
        if (c.kept) expected.push_back(c.name);
    std::ranges::sort(expected);
    EXPECT_EQ(filesIn(tmp), expected);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "target.wav"));
}

TEST_F(AudioRecorderTest, StartCleansOldRecordingsButSparesOneStillBeingTranscribed) {
    fs::create_directories(folder());
    for (const char* name : {"recording_1.wav", "recording_2.wav", "recording_3.txt", "other.wav", "Recording_4.wav"})
        std::ofstream(folder() / name) << "x";
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(filesIn(folder()), (std::vector<std::string>{"Recording_4.wav", "other.wav", "recording_3.txt"}));
    auto handedOut = stop();
    ASSERT_TRUE(handedOut);

    // Within the same second and while the first may be transcribing: a new name, the first kept.
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_TRUE(fs::exists(*handedOut));
    auto second = stop();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *handedOut);

    now += AudioRecorder::handedOutGrace + 1s;
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_FALSE(fs::exists(*handedOut));
    EXPECT_FALSE(fs::exists(*second));
    EXPECT_TRUE(stop());
}

TEST_F(AudioRecorderTest, RecordingsFolderFollowsTheConfiguredName) {
    struct Case {
        std::optional<ConfigValue> name;
        std::string folder;
    };
    for (const Case& c : {Case{ConfigValue(std::string("Custom Name")), "Custom Name"},
                          Case{ConfigValue(std::int64_t(7)), "Zantiq Dictation"},
                          Case{ConfigValue(std::string("../outside")), "Zantiq Dictation"},
                          Case{std::nullopt, "Zantiq Dictation"}}) {
        config = std::make_shared<ConfigManager>();
        if (c.name) config->set("name", *c.name);
        auto r = make();
        auto got = r->recordingsDirectory();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, dir / "support" / c.folder);
        EXPECT_TRUE(fs::is_directory(*got));
    }
}

TEST_F(AudioRecorderTest, FailedStartIsReportedRestoresVolumesAndReachesTheStop) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"no input", [this] { capture->format.reset(); }},
        {"file cannot be prepared", [this] { capture->configure = [](test::FakeFileRecorder& f) { f.failPrepare = true; }; }},
        {"input refuses to record", [this] { capture->configure = [](test::FakeFileRecorder& f) { f.failRecord = true; }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capture = std::make_shared<test::FakeCapture>();
        settings = std::make_shared<test::FakeAudioSettings>();
        c.arrange();
        recorder = make();
        auto started = recorder->startRecording();
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().is<AudioRecorderError>());
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(settings->restores, 1);
        EXPECT_TRUE(filesIn(tmp).empty()) << "the temporary recording is removed";
        auto stopped = stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), started.error());
        EXPECT_EQ(settings->restores, 1);  // nothing left to restore
    }
}

TEST_F(AudioRecorderTest, UnsuccessfulFinishReportsAnErrorAndDeletesTheTemporaryFile) {
    capture->configure = [](test::FakeFileRecorder& f) { f.finishSuccessfully = false; };
    ASSERT_TRUE(recorder->startRecording());
    auto result = stop();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error(AudioRecorderError::recordingFailed()));
    EXPECT_TRUE(filesIn(tmp).empty());
}

TEST_F(AudioRecorderTest, FailedConversionKeepsTheRecordingAndReportsTheError) {
    auto failing = std::make_shared<test::FakeAudioConverter>();
    failing->failure = Error(GenericError{"Fake", 9, "disk full"});  // it leaves a partial output that must not survive
    recorder = make(failing);
    ASSERT_TRUE(recorder->startRecording());
    auto result = stop();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().localizedDescription(), "disk full");
    EXPECT_TRUE(logger->contains("Error converting file to 16kHz mono: disk full"));
    ASSERT_EQ(filesIn(folder()), (std::vector<std::string>{"recording_1765000000.wav"}));
    SF_INFO info{};
    SNDFILE* file = sf_open((folder() / "recording_1765000000.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.samplerate, 48000);  // the unconverted recording, intact
    EXPECT_TRUE(filesIn(tmp).empty());
}

TEST_F(AudioRecorderTest, StopWithoutARecordingStillCallsBack) {
    auto result = stop();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error(AudioRecorderError::notRecording()));
}

TEST_F(AudioRecorderTest, TapReportsLevelOnlyWithAFileRecorderButAlwaysMagnitudes) {
    std::vector<float> levels;
    std::vector<std::vector<float>> spectra;
    recorder->setAudioLevelUpdateHandler([&](float l) { levels.push_back(l); });
    recorder->setFrequencyDataUpdateHandler([&](const std::vector<float>& m) { spectra.push_back(m); });
    std::vector<float> silence(256, 0.0f);

    recorder->processAudioBuffer(silence.data(), silence.size());  // no file recorder yet
    EXPECT_TRUE(levels.empty());
    ASSERT_EQ(spectra.size(), 1u);
    EXPECT_EQ(spectra[0], std::vector<float>(128, 0.0f));

    ASSERT_TRUE(recorder->startRecording());
    capture->made[0]->power = -40.0f;
    ASSERT_TRUE(capture->tap);
    capture->tap(silence.data(), silence.size());
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
    EXPECT_EQ(capture->made[0]->meterUpdates, 1);
    EXPECT_TRUE(stop());
}

TEST(AudioSpectrumAnalyzer, LevelMapsMinus80To0DecibelsOntoZeroToOne) {
    struct Case {
        float db, level;
    };
    for (const Case& c : {Case{-100, 0}, Case{-80.5f, 0}, Case{-80, 0}, Case{-40, 0.5f}, Case{0, 1}, Case{6, 1.075f},
                          Case{-160, 0}, Case{std::nanf(""), 0}})
        EXPECT_FLOAT_EQ(AudioSpectrumAnalyzer::level(c.db), c.level) << c.db;
}

TEST(AudioSpectrumAnalyzer, MagnitudesAreSymmetricNormalisedAndPadShortBuffers) {
    AudioSpectrumAnalyzer analyzer;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1, 1);
    std::vector<float> buffer(300);
    for (float& s : buffer) s = sample(random);
    auto m = analyzer.magnitudes(buffer.data(), buffer.size());
    ASSERT_EQ(m.size(), 128u);
    EXPECT_FLOAT_EQ(*std::ranges::max_element(m), 1.0f);
    for (int k = 1; k < 128; ++k) EXPECT_NEAR(m[k], m[128 - k], 1e-5f) << k;

    // A buffer of 100 frames is zero-padded to 256 before the window.
    std::vector<float> padded(buffer.begin(), buffer.begin() + 100);
    padded.resize(256, 0.0f);
    EXPECT_EQ(analyzer.magnitudes(buffer.data(), 100), analyzer.magnitudes(padded.data(), 256));

    // Only the first 128 windowed samples enter: changing the rest changes nothing.
    auto changed = buffer;
    for (std::size_t i = 128; i < changed.size(); ++i) changed[i] = 0.9f;
    EXPECT_EQ(analyzer.magnitudes(changed.data(), changed.size()), m);

    // Samples that are not numbers never reach a view.
    std::vector<float> nan(256, std::nanf(""));
    EXPECT_EQ(analyzer.magnitudes(nan.data(), nan.size()), std::vector<float>(128, 0.0f));
}

}  // namespace
}  // namespace zd
