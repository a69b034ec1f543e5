/*
 * Exercises AudioRecorder against fake capture, settings, converter and logger objects, and
 * exercises AudioSpectrumAnalyzer on its own. The fixture wires each recorder to a fresh temporary
 * tree, with a support folder, a tmp folder for temporary recordings and a failed folder for kept
 * failures. It reads the clock and the microphone selection through lambdas, so a test can change
 * them between calls. The asynchronous stopRecording callback is turned into a blocking result
 * with a time limit. The tests follow temporary files from preparation through recording,
 * conversion, clean-up and repair, and check which errors and notices each path reports.
 */
#include "engine/audio_recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <future>
#include <random>

#include "engine/audio_spectrum_analyzer.h"
#include "foundation/config_manager.h"
#include "platform/file_system.h"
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

// Member order matters: tmp is initialised from dir, so dir must be declared first. Each test gets
// a new TempDir and so a fresh, empty tree.
class AudioRecorderTest : public test::MainLoopTest {
protected:
    // tmp is created before the recorder is made, because preparation and recording write their
    // temporary files straight into it.
    void SetUp() override {
        MainLoopTest::SetUp();
        fs::create_directories(tmp);
        recorder = make();
    }
    // capture, settings, logger and config are copied into the environment when the recorder is
    // made. A test that swaps one of them must call make again, as several tests below do. now,
    // selection and the failed-folder flag are read later through the captured this, so changing
    // them affects a recorder that already exists.
    std::shared_ptr<AudioRecorder> make(std::shared_ptr<AudioConverter> converter = AudioConverter::make()) {
        AudioRecorder::Environment env;
        env.capture = capture;
        env.converter = std::move(converter);
        env.logger = logger;
        env.config = config;
        // The recordings folder is derived from this support directory; folder() below gives the
        // name it gets when no name is configured.
        env.applicationSupportDirectory = [this] { return std::optional<fs::path>(dir / "support"); };
        env.temporaryDirectory = [this] { return tmp; };
        // Each call counts one selection, so a test can check that a start applied the microphone
        // choice exactly once.
        env.applyMicrophoneSelection = [this] {
            ++microphoneSelections;
            return selection;
        };
        // The keep hook is only installed while keepInFailedFolder is true. It moves just the
        // audio file into failed() with a "failed-" prefix and reports any rename error as its
        // message text.
        if (keepInFailedFolder) {
            env.keepFailedRecording = [this](const fs::path& file) -> std::expected<fs::path, std::string> {
                std::error_code ec;
                fs::create_directories(failed(), ec);
                fs::rename(file, failed() / ("failed-" + file.filename().string()), ec);
                if (ec) return std::unexpected(ec.message());
                return failed() / ("failed-" + file.filename().string());
            };
        }
        // The clock stays fixed at 1765000000 s until a test moves it, so the final recording is
        // named recording_1765000000.wav.
        env.now = [this] { return now; };
        auto made = std::make_shared<AudioRecorder>(settings, env);
        // Notices are appended under noticesMutex, the same lock noticesSeen takes when it copies
        // them.
        made->setNoticeHandler([this](const RecorderNotice& notice) {
            std::lock_guard lock(noticesMutex);
            notices.push_back(notice);
        });
        return made;
    }
    // Returns a copy taken under the lock, so a caller can index it while more notices arrive.
    std::vector<RecorderNotice> noticesSeen() {
        std::lock_guard lock(noticesMutex);
        return notices;
    }
    fs::path failed() const { return dir / "failed"; }
    // The promise is move-only, but the callback may be stored in a copyable function, so it is
    // held through a shared_ptr. If no callback comes within 5 s, the test is marked failed and
    // gets a timed_out error instead of hanging.
    Result stop() {
        std::promise<Result> promise;
        auto future = promise.get_future();
        auto shared = std::make_shared<std::promise<Result>>(std::move(promise));
        recorder->stopRecording([shared](Result r) { shared->set_value(std::move(r)); });
        if (future.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the stop never called back";
            return std::unexpected(Error(SystemError{std::make_error_code(std::errc::timed_out), "timeout"}));
        }
        return future.get();
    }
    // directory_iterator gives no fixed order, so names are sorted to let tests compare whole
    // lists.
    std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // The default folder name, used when config has no usable "name" entry.
    fs::path folder() const { return dir / "support" / "Zantiq Dictation"; }

    test::TempDir dir;
    fs::path tmp = dir / "tmp";
    std::shared_ptr<test::FakeCapture> capture = std::make_shared<test::FakeCapture>();
    std::shared_ptr<test::FakeAudioSettings> settings = std::make_shared<test::FakeAudioSettings>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<ConfigManager> config = std::make_shared<ConfigManager>();
    std::shared_ptr<AudioRecorder> recorder;
    // Starting point of the fake clock, in seconds since the epoch.
    AudioRecorder::Clock::time_point now = AudioRecorder::Clock::time_point(std::chrono::seconds(1765000000));
    int microphoneSelections = 0;
    MicrophoneService::Selection selection;
    // When false, make installs no keepFailedRecording hook.
    bool keepInFailedFolder = true;
    std::mutex noticesMutex;
    std::vector<RecorderNotice> notices;
};

// Start prepares the settings and the microphone once and records into a tempRecording- file in
// tmp. Stop converts it to 16-bit PCM mono at 16 kHz in the recordings folder. The fake records
// 0.5 s, so 0.5 × 16000 = 8000 frames, give or take 16.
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
    ASSERT_TRUE(result) << result.error().userMessage();
    // The name carries the fixed clock's seconds, 1765000000.
    EXPECT_EQ(*result, folder() / "recording_1765000000.wav");
    SF_INFO info{};
    SNDFILE* file = sf_open(result->c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(info.frames, 8000, 16);  // the fake records 0.5 s
    // After a successful stop the temporary file is gone, the settings are restored once, and
    // capture is stopped with its tap removed.
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(filesIn(tmp).empty());
    EXPECT_EQ(settings->restores, 1);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(capture->running);
    EXPECT_FALSE(capture->tap);
}

// The second start still reports success but prepares no second file and touches the settings no
// more.
TEST_F(AudioRecorderTest, SecondStartWhileRecordingDoesNothing) {
    ASSERT_TRUE(recorder->startRecording());
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(capture->made.size(), 1u);
    EXPECT_EQ(settings->prepares, 1);
    EXPECT_TRUE(stop());
}

// A second pre-warm while a file is still prepared makes no new one. Pre-warming installs the tap
// without starting capture.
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
    // Moving the clock 5 s gives the second stop a distinct final name. The prepared file was used
    // up, so this start makes a fresh one.
    now += 5s;
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(capture->made.size(), 2u);
    EXPECT_TRUE(stop());
}

// A prepared file nobody recorded into goes with its recorder and at the end of the process; a
// file being recorded into is the user's words: it stays, and the end of the process finishes it and
// keeps it among the failed recordings.
TEST_F(AudioRecorderTest, UnusedPreparedFileIsRemovedButARecordingInProgressIsKept) {
    // Destroying a recorder that only prepared a file removes that file.
    recorder->preWarmAudioEngine();
    ASSERT_EQ(filesIn(tmp).size(), 1u);
    recorder.reset();
    EXPECT_TRUE(filesIn(tmp).empty()) << "destroyed while prepared";

    recorder = make();
    ASSERT_TRUE(recorder->startRecording());
    const auto recording = filesIn(tmp);
    ASSERT_EQ(recording.size(), 1u);
    // Destroying a recorder mid-recording leaves its file in tmp. The test deletes it by hand so
    // the next part starts clean.
    recorder.reset();
    EXPECT_EQ(filesIn(tmp), recording) << "destroyed while recording";
    fs::remove(tmp / recording[0]);

    // Each recorder gets its own FakeCapture, so after 177 capture->made[0] is the recording
    // recorder's file, not the idle one's.
    capture = std::make_shared<test::FakeCapture>();
    auto idle = make();
    idle->preWarmAudioEngine();
    capture = std::make_shared<test::FakeCapture>();
    recorder = make();
    ASSERT_TRUE(recorder->startRecording());
    ASSERT_EQ(filesIn(tmp).size(), 2u);
    // One call acts on both recorders: the idle prepared file is removed, and the running
    // recording is finished and handed to the keep hook.
    AudioRecorder::finishRecordingsOfAllRecorders();
    EXPECT_TRUE(filesIn(tmp).empty());
    const auto kept = failed() / ("failed-" + fs::path(capture->made[0]->path).filename().string());
    SF_INFO info{};
    SNDFILE* file = sf_open(kept.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << "the file was finished";
    sf_close(file);
    // Kept unconverted at 48 kHz, so 0.5 s gives 24000 frames.
    EXPECT_NEAR(info.frames, 24000, 16);
    EXPECT_FALSE(recorder->isRecording());
}

// Removing the prepared file makes start create a second file instead of recording into a missing
// one; the first is never recorded into.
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
    // These two times sit one minute either side of the age limit, so only the old ones are old
    // enough to remove.
    const auto old = now - AudioRecorder::abandonedPreparedFileAge - 1min;
    const auto recent = now - AudioRecorder::abandonedPreparedFileAge + 1min;
    struct Case {
        std::string name;
        std::size_t size;
        AudioRecorder::Clock::time_point written;
        bool kept;
    };
    // Only old tempRecording-*.wav files of 0 or 44 bytes (nothing past a header's worth) are
    // removed. 45 bytes means samples exist; a .txt or another prefix is not a prepared file.
    const std::vector<Case> cases{
        {"tempRecording-HEADER.wav", 44, old, false},
        {"tempRecording-EMPTY.wav", 0, old, false},
        {"tempRecording-RECENT.wav", 44, recent, true},  // may be a running program's
        {"tempRecording-SAMPLES.wav", 45, old, true},   // a recording a killed run never handed on
        {"tempRecording-NOTES.txt", 44, old, true},
        {"recording-HEADER.wav", 44, old, true},
    };
    for (const auto& c : cases) {
        // Only the size counts here, so the bytes are just 'x'. from_sys turns the system time
        // into the file clock's time.
        std::ofstream(tmp / c.name) << std::string(c.size, 'x');
        fs::last_write_time(tmp / c.name, fs::file_time_type::clock::from_sys(c.written));
    }
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "target.wav") << std::string(44, 'x');
    fs::last_write_time(dir / "elsewhere" / "target.wav", fs::file_time_type::clock::from_sys(old));
    // A symlink and a directory that match the pattern are left alone, and so is the symlink's old
    // target outside tmp.
    fs::create_symlink(dir / "elsewhere" / "target.wav", tmp / "tempRecording-LINK.wav");
    fs::create_directory(tmp / "tempRecording-FOLDER.wav");

    recorder->preWarmAudioEngine();
    ASSERT_EQ(capture->made.size(), 1u);
    // What remains is the new prepared file, the symlink, the directory and every case marked
    // kept.
    std::vector<std::string> expected{fs::path(capture->made[0]->path).filename().string(), "tempRecording-LINK.wav",
                                      "tempRecording-FOLDER.wav"};
    for (const auto& c : cases)
        if (c.kept) expected.push_back(c.name);
    std::ranges::sort(expected);
    EXPECT_EQ(filesIn(tmp), expected);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "target.wav"));
}

// Start removes only files named recording_*.wav, lowercase and with the .wav suffix. Other names
// and extensions stay.
TEST_F(AudioRecorderTest, StartCleansOldRecordingsButNeverOneInHand) {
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

    // However long the dictations take, and whatever the clock says (a resume from suspend, a
    // clock set), what is in hand stays until its caller is done with it.
    now += 24h;
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_TRUE(fs::exists(*handedOut));
    EXPECT_TRUE(fs::exists(*second));
    auto third = stop();
    ASSERT_TRUE(third);
    fs::remove(*handedOut);
    now -= 48h;
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_TRUE(fs::exists(*second));
    EXPECT_TRUE(fs::exists(*third));
    EXPECT_TRUE(stop());
}

// A string "name" becomes the folder name. A non-string or a value that climbs out of the support
// folder falls back to the default. The folder is created as it is resolved.
TEST_F(AudioRecorderTest, RecordingsFolderFollowsTheConfiguredName) {
    struct Case {
        const char* row;
        std::optional<ConfigValue> name;
        std::string folder;
    };
    for (const Case& c : {Case{"a name of its own", ConfigValue(std::string("Custom Name")), "Custom Name"},
                          Case{"a number", ConfigValue(std::int64_t(7)), "Zantiq Dictation"},
                          Case{"a path out of the folder", ConfigValue(std::string("../outside")), "Zantiq Dictation"},
                          Case{"no name", std::nullopt, "Zantiq Dictation"}}) {
        SCOPED_TRACE(c.row);
        // The lambda is called at once so a failing ASSERT leaves only this case, and the loop
        // goes on with the rest.
        [&] {
            config = std::make_shared<ConfigManager>();
            if (c.name) config->set("name", *c.name);
            auto r = make();
            auto got = r->recordingsDirectory();
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, dir / "support" / c.folder);
            EXPECT_TRUE(fs::is_directory(*got));
        }();
    }
}

// Each way a start can fail maps to its own error kind. In every one, the settings are restored
// once and the temporary file is removed. A later stop then reports the same error without
// restoring again.
TEST_F(AudioRecorderTest, FailedStartIsReportedRestoresVolumesAndReachesTheStop) {
    using Kind = AudioRecorderError::Kind;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Kind kind;
    };
    const std::vector<Case> cases{
        {"no sound server", [this] { capture->format.reset(), capture->server = false; }, Kind::noSoundServer},
        {"no input", [this] { capture->format.reset(); }, Kind::noMicrophone},
        {"file cannot be prepared", [this] { capture->configure = [](test::FakeFileRecorder& f) { f.failPrepare = true; }; },
         Kind::initializationFailed},
        {"input refuses to record", [this] { capture->configure = [](test::FakeFileRecorder& f) { f.failRecord = true; }; },
         Kind::preparationFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {
            capture = std::make_shared<test::FakeCapture>();
            settings = std::make_shared<test::FakeAudioSettings>();
            c.arrange();
            recorder = make();
            auto started = recorder->startRecording();
            ASSERT_FALSE(started);
            ASSERT_TRUE(started.error().is<AudioRecorderError>());
            EXPECT_EQ(started.error().as<AudioRecorderError>()->kind(), c.kind) << started.error().userMessage();
            EXPECT_FALSE(recorder->isRecording());
            EXPECT_EQ(settings->restores, 1);
            EXPECT_TRUE(filesIn(tmp).empty()) << "the temporary recording is removed";
            // Stop still calls back after a failed start and passes on the start's error
            // unchanged.
            auto stopped = stop();
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), started.error());
            EXPECT_EQ(settings->restores, 1);  // nothing left to restore
        }();
    }
}

// Audio that cannot be made ready for transcription is left for the caller to keep, and the stop
// says where it is: a final recording under a name the next start's clean-up spares.
TEST_F(AudioRecorderTest, AudioThatCannotBeUsedIsLeftAndTheStopSaysWhere) {
    // inRecordingsFolder tells where the unusable audio should be left: the recordings folder
    // after a failed conversion, otherwise tmp.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string cause;
        bool inRecordingsFolder;
    };
    // Swaps in a converter that always fails with a cannotWrite error whose text is "disk full".
    auto failingConversion = [this] {
        auto failing = std::make_shared<test::FakeAudioConverter>();
        failing->failure = Error(AudioConversionError{AudioConversionError::Kind::cannotWrite, "disk full"});
        recorder = make(failing);
    };
    const std::vector<Case> cases{
        {"the writing failed (a full disk)",
         [this] { capture->configure = [](test::FakeFileRecorder& f) { f.finishSuccessfully = false; }; },
         "The recording could not be completed", false},
        {"the recordings folder cannot be made",
         [this] { fs::create_directories(dir / "support"), std::ofstream(folder()) << "a file in the way"; },
         "Not a directory", false},
        {"the conversion failed", failingConversion, "disk full", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {
            // Each case starts without a support folder and with tmp empty, so file locations and
            // clean-up from one case do not leak into the next.
            fs::remove_all(dir / "support");
            for (const auto& name : filesIn(tmp)) fs::remove(tmp / name);
            capture = std::make_shared<test::FakeCapture>();
            recorder = make();
            c.arrange();
            ASSERT_TRUE(recorder->startRecording());
            auto result = stop();
            ASSERT_FALSE(result);
            const auto* error = result.error().as<AudioRecorderError>();
            ASSERT_TRUE(error) << result.error().userMessage();
            ASSERT_EQ(error->kind(), AudioRecorderError::Kind::recordingUnusable) << result.error().userMessage();
            const fs::path audio = error->audio();
            EXPECT_NE(result.error().userMessage().find(c.cause), std::string::npos)
                << result.error().userMessage();
            EXPECT_EQ(audio.parent_path(), c.inRecordingsFolder ? folder() : tmp);
            SF_INFO info{};
            SNDFILE* file = sf_open(audio.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << audio;
            sf_close(file);
            // 48000 Hz shows the audio was left as recorded; 0.5 s gives 24000 frames.
            EXPECT_EQ(info.samplerate, 48000);  // unconverted
            EXPECT_NEAR(info.frames, 24000, 16);  // the fake records 0.5 s
            if (c.inRecordingsFolder) {
                // The next start's clean-up of old recordings leaves it.
                now += 1h;
                ASSERT_TRUE(recorder->startRecording());
                EXPECT_TRUE(fs::exists(audio));
                (void)stop();
            }
        }();
    }
}

// A full disk (a small tmpfs for the application's folder): the move fails, and the audio is left
// in the temporary folder, named in the stop's error.
TEST_F(AudioRecorderTest, AFullDiskLeavesTheAudioAndSaysWhere) {
    // A 64 KiB tmpfs over the support folder makes moving the recording run out of space. Mounting
    // needs root, so elsewhere the test is skipped.
    const fs::path support = dir / "support";
    fs::create_directories(support);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + support.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // Unmounts when the scope ends, including when an ASSERT returns early, so no mount outlives
    // the test.
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{support};
    // The recordings folder is created before the filler, so it exists once the disk is full.
    fs::create_directories(folder());
    {
        std::ofstream filler(support / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes 4 KiB blocks until a write fails, leaving no free space.
        while (filler.write(block.data(), block.size())) {
        }
    }
    ASSERT_TRUE(recorder->startRecording());
    auto result = stop();
    ASSERT_FALSE(result);
    const auto* error = result.error().as<AudioRecorderError>();
    ASSERT_TRUE(error && error->kind() == AudioRecorderError::Kind::recordingUnusable)
        << result.error().userMessage();
    // Told as a full disk, naming it, rather than as a copy that failed half-way.
    ASSERT_TRUE(error->underlying() && FileSystem::isNoSpace(*error->underlying()))
        << result.error().userMessage();
    EXPECT_NE(result.error().userMessage().find("not enough free space on the disk that holds " +
                                                         folder().string()),
              std::string::npos)
        << result.error().userMessage();
    // The move failed, so the audio stays in tmp, unconverted at 24000 frames.
    EXPECT_EQ(error->audio().parent_path(), tmp);
    SF_INFO info{};
    SNDFILE* file = sf_open(error->audio().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_NEAR(info.frames, 24000, 16);
}

// The microphone went away mid-recording: what was recorded is handed on, and the user is told it
// was cut. A chosen microphone that is gone at the start is told too, naming the one used instead.
TEST_F(AudioRecorderTest, AnotherMicrophoneOrALostOneIsTold) {
    // A substituted microphone gives a notice at start quoting the one used. A lost input gives a
    // recordingCut notice at stop, and the recording still succeeds.
    selection = {MicrophoneService::Selection::Outcome::substituted, "USB Mic"};
    capture->configure = [](test::FakeFileRecorder& f) { f.inputLost = true; };
    ASSERT_TRUE(recorder->startRecording());
    ASSERT_EQ(noticesSeen().size(), 1u);
    EXPECT_EQ(noticesSeen()[0].kind, RecorderNotice::Kind::microphoneSubstituted);
    EXPECT_NE(noticesSeen()[0].message.find("\"USB Mic\""), std::string::npos) << noticesSeen()[0].message;
    auto result = stop();
    ASSERT_TRUE(result) << result.error().userMessage();
    ASSERT_EQ(noticesSeen().size(), 2u);
    EXPECT_EQ(noticesSeen()[1].kind, RecorderNotice::Kind::recordingCut);
    EXPECT_EQ(noticesSeen()[1].message, "The microphone went away during the recording");

    // The server went on with another microphone: the recording is whole, and says from which.
    selection = {MicrophoneService::Selection::Outcome::chosen, ""};
    // When capture moved to another microphone, the stop gives a microphoneMoved notice naming it,
    // not a cut.
    capture->configure = [](test::FakeFileRecorder& f) { f.movedTo = "Built-in Audio"; };
    ASSERT_TRUE(recorder->startRecording());
    ASSERT_TRUE(stop());
    ASSERT_EQ(noticesSeen().size(), 3u);
    EXPECT_EQ(noticesSeen()[2].kind, RecorderNotice::Kind::microphoneMoved);
    EXPECT_EQ(noticesSeen()[2].message,
              "The microphone in use went away during the recording, and the rest was recorded from \"Built-in Audio\"");
}

// A recording a killed run left behind, its header never finished, is repaired and kept at the
// next start, and told once; an empty prepared file and a file a writer still holds are not
// touched.
TEST_F(AudioRecorderTest, UnfinishedRecordingsOfAKilledRunAreRepairedAndKept) {
    const fs::path unfinished = tmp / "tempRecording-KILLED.wav";
    // 0.25 s of 48 kHz stereo, so 12000 frames once repaired.
    test::FakeFileRecorder(unfinished.string(), AudioFormat{48000, 2}).writeWav(0.25);
    {
        // As libsndfile leaves it before its close: both sizes still zero.
        std::fstream file(unfinished, std::ios::in | std::ios::out | std::ios::binary);
        const char zero[4] = {};
        // In a standard 44-byte WAV header, the RIFF chunk size sits at offset 4 and the data
        // chunk size at offset 40; both are zeroed.
        file.seekp(4);
        file.write(zero, 4);
        file.seekp(40);
        file.write(zero, 4);
    }
    // A 44-byte prepared file written just now is too recent for the old-file clean-up and is not
    // a recording, so it stays.
    std::ofstream(tmp / "tempRecording-EMPTY.wav") << std::string(44, '\0');
    // Handed on at a stop, transcribed, and the run killed before the text reached the cursor.
    const auto handedOut = recorder->recordingsDirectory();
    ASSERT_TRUE(handedOut);
    // A handed-out recording with its transcript counts as unfinished, and its audio is kept as a
    // failure.
    test::FakeFileRecorder((*handedOut / "recording_1700000000.wav").string(), AudioFormat{16000, 1}).writeWav(0.5);
    std::ofstream(*handedOut / "recording_1700000000.txt") << "what was said\n";
    // The run was killed while it replaced that transcript; a file of another name stays.
    std::ofstream(*handedOut / "recording_1700000000.txt.Ab12Cd") << "what was";
    std::ofstream(*handedOut / "notes.txt.Ab12Cd") << "not ours";
    // A failure that could not be kept and was told where it stays (set aside in place): told once,
    // not again as unfinished, and left where the user was told it is.
    test::FakeFileRecorder((*handedOut / "failed-recording_1690000000.wav").string(), AudioFormat{16000, 1}).writeWav(0.5);
    std::ofstream(*handedOut / "failed-recording_1690000000.txt") << "told already\n";

    // Two are kept: the repaired killed recording first, the handed-out one second.
    auto kept = recorder->keepUnfinishedRecordings();
    ASSERT_EQ(kept.size(), 2u);
    // (The fixture's keep moves only the audio.)
    EXPECT_EQ(filesIn(*handedOut), (std::vector<std::string>{"failed-recording_1690000000.txt", "failed-recording_1690000000.wav",
                                                             "notes.txt.Ab12Cd", "recording_1700000000.txt"}));
    EXPECT_EQ(kept[1], failed() / "failed-recording_1700000000.wav");
    kept.pop_back();
    EXPECT_EQ(kept[0].parent_path(), failed());
    SF_INFO info{};
    SNDFILE* file = sf_open(kept[0].c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // The repaired header gives exactly 0.25 × 48000 = 12000 frames.
    EXPECT_EQ(info.frames, 12000);
    EXPECT_EQ(filesIn(tmp), std::vector<std::string>{"tempRecording-EMPTY.wav"});
    // One notice lists both kept recordings in the same order as the returned paths.
    ASSERT_EQ(noticesSeen().size(), 1u);
    EXPECT_EQ(noticesSeen()[0].kind, RecorderNotice::Kind::unfinishedRecordingsKept);
    EXPECT_EQ(noticesSeen()[0].keptRecordings.size(), 2u);
    EXPECT_EQ(noticesSeen()[0].keptRecordings[0], kept[0]);
    // A second call finds nothing left and adds no notice.
    EXPECT_TRUE(recorder->keepUnfinishedRecordings().empty());
    EXPECT_EQ(noticesSeen().size(), 1u);
}

// Stop with nothing recording still calls back, with a notRecording error.
TEST_F(AudioRecorderTest, StopWithoutARecordingStillCallsBack) {
    auto result = stop();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error(AudioRecorderError::notRecording()));
}

// Before any file recorder exists, a buffer still yields a spectrum (128 zeros for 256 silent
// samples) but no level.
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
    // The fake reports -40 dB, which the level mapping turns into 0.5. One tap call updates the
    // meter once.
    capture->made[0]->power = -40.0f;
    ASSERT_TRUE(capture->tap);
    capture->tap(silence.data(), silence.size());
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
    EXPECT_EQ(capture->made[0]->meterUpdates, 1);
    EXPECT_TRUE(stop());
}

// Level is (dB + 80) / 80, floored at 0 but not capped: 6 dB gives 86 / 80 = 1.075. NaN gives 0.
TEST(AudioSpectrumAnalyzer, LevelMapsMinus80To0DecibelsOntoZeroToOne) {
    struct Case {
        float db, level;
    };
    for (const Case& c : {Case{-100, 0}, Case{-80.5f, 0}, Case{-80, 0}, Case{-40, 0.5f}, Case{0, 1}, Case{6, 1.075f},
                          Case{-160, 0}, Case{std::nanf(""), 0}})
        EXPECT_FLOAT_EQ(AudioSpectrumAnalyzer::level(c.db), c.level) << c.db;
}

// A fixed seed keeps the random buffer, and so the expected spectrum, the same on each run.
TEST(AudioSpectrumAnalyzer, MagnitudesAreSymmetricNormalisedAndPadShortBuffers) {
    AudioSpectrumAnalyzer analyzer;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1, 1);
    std::vector<float> buffer(300);
    for (float& s : buffer) s = sample(random);
    auto m = analyzer.magnitudes(buffer.data(), buffer.size());
    // 128 bins scaled so the largest is 1. For real input the magnitudes mirror around the middle,
    // m[k] == m[128 - k].
    ASSERT_EQ(m.size(), 128u);
    EXPECT_FLOAT_EQ(*std::ranges::max_element(m), 1.0f);
    for (int k = 1; k < 128; ++k) EXPECT_NEAR(m[k], m[128 - k], 1e-5f) << k;

    // A buffer of 100 frames is zero-padded to 256 before the window.
    std::vector<float> padded(buffer.begin(), buffer.begin() + 100);
    padded.resize(256, 0.0f);
    // A 100-frame buffer gives the same result as the same samples followed by zeros up to 256.
    EXPECT_EQ(analyzer.magnitudes(buffer.data(), 100), analyzer.magnitudes(padded.data(), 256));

    // Only the first 128 windowed samples enter: changing the rest changes nothing.
    auto changed = buffer;
    for (std::size_t i = 128; i < changed.size(); ++i) changed[i] = 0.9f;
    // Changing samples from index 128 on leaves the result identical, so only the first 128 are
    // used.
    EXPECT_EQ(analyzer.magnitudes(changed.data(), changed.size()), m);

    // Samples that are not numbers never reach a view.
    std::vector<float> nan(256, std::nanf(""));
    // An all-NaN buffer yields all zeros rather than NaN magnitudes.
    EXPECT_EQ(analyzer.magnitudes(nan.data(), nan.size()), std::vector<float>(128, 0.0f));
}

}  // namespace
}  // namespace zd
