// The dictation's microphone with its sound server work on a queue of its own: a start returns at
// once and answers later on the main queue, with fakes; and against the CI services' PulseAudio,
// stopped (SIGSTOP) during a recording's start, the main queue goes on and the recording ends in a
// state once the server runs again.
#include "dictation/queued_dictation_recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <utility>
#include <mutex>
#include <thread>

#include "engine/audio_recorder.h"
#include "engine/audio_settings.h"
#include "platform/linux/audio/pulse_audio_capture.h"
#include "platform/linux/audio/pulse_audio_volumes.h"
#include "platform/linux/audio/pulse_connection.h"
#include "platform/settings.h"
#include "runtime/task_queue.h"
#include "support/fake_audio_converter.h"
#include "support/fake_capture.h"
#include "support/fake_logger.h"
#include "support/fake_system_volumes.h"
#include "support/main_loop_fixture.h"
#include "support/services.h"
#include "support/sound_server.h"
#include "support/stopped_program.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using StartFollowUp = DictationRecorder::StartFollowUp;

class QueuedDictationRecorderTest : public test::MainLoopTest {
protected:
    AudioRecorder::Environment environment(std::shared_ptr<AudioCapture> capture,
                                           std::shared_ptr<AudioConverter> converter) {
        AudioRecorder::Environment env;
        env.capture = std::move(capture);
        env.converter = std::move(converter);
        env.logger = logger;
        env.applicationSupportDirectory = [this] { return std::optional<fs::path>(dir / "support"); };
        env.temporaryDirectory = [this] { return dir / "tmp"; };
        env.now = [] { return AudioRecorder::Clock::now(); };
        return env;
    }
    // Follows the starts' answers on the main queue.
    void follow(QueuedDictationRecorder& recorder) {
        recorder.setStartFollowUpHandler([this](StartFollowUp followUp) { followUps.push_back(std::move(followUp)); });
    }
    // Stops, and waits on the main loop for the stop's one answer.
    DictationRecorder::StopResult stop(QueuedDictationRecorder& recorder) {
        auto answer = std::make_shared<std::promise<DictationRecorder::StopResult>>();
        auto future = answer->get_future();
        recorder.stopRecording([answer](DictationRecorder::StopResult result) { answer->set_value(std::move(result)); });
        EXPECT_TRUE(loop->runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 60s));
        return future.get();
    }

    test::TempDir dir;
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::vector<StartFollowUp> followUps;  // main queue
};

TEST_F(QueuedDictationRecorderTest, AStartReturnsAtOnceAndAnswersLaterOnTheMainQueue) {
    auto capture = std::make_shared<test::FakeCapture>();
    auto volumes = std::make_shared<test::FakeSystemVolumes>();
    volumes->leftovers = {"Output volume of speakers restored: an earlier run ended during a recording"};
    volumes->refusal = "The speakers were not muted during this recording: ...";
    auto audioSettings = std::make_shared<AudioSettings>(volumes, std::make_shared<Settings>(dir.path(), "sound"));
    auto recorder = std::make_shared<QueuedDictationRecorder>(
        std::make_shared<AudioRecorder>(audioSettings,
                                        environment(capture, std::make_shared<test::FakeAudioConverter>())),
        volumes, logger);
    follow(*recorder);

    // A start that records: the refusal of the volumes comes as its notice.
    auto started = recorder->startRecording();
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->notice);
    EXPECT_TRUE(recorder->isRecording());
    ASSERT_TRUE(loop->runUntil([&] { return !followUps.empty(); }, 30s));
    EXPECT_FALSE(followUps[0].failure);
    EXPECT_EQ(followUps[0].notice, "The speakers were not muted during this recording: ...");
    EXPECT_FALSE(recorder->isStarting());
    EXPECT_TRUE(recorder->isRecording());
    // The leftovers of an ended run go back beside the recording (the volumes themselves put them
    // back before any change of the recording's).
    EXPECT_TRUE(loop->runUntil([&] { return logger->containsPrefix("Output volume of speakers restored"); }, 30s));
    EXPECT_EQ(volumes->output, 0);
    auto result = stop(*recorder);
    EXPECT_TRUE(result) << result.error().error.userMessage();
    EXPECT_EQ(volumes->output, 50);

    // A start the sound server refuses: nothing records, the follow-up says why, and so does a
    // stop that was queued behind it.
    capture->server = false;
    capture->format.reset();
    ASSERT_TRUE(recorder->startRecording());
    auto refused = stop(*recorder);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(loop->runUntil([&] { return followUps.size() == 2; }, 30s));
    ASSERT_TRUE(followUps[1].failure);
    EXPECT_EQ(followUps[1].failure->userMessage(), refused.error().error.userMessage());
    EXPECT_EQ(*followUps[1].failure, Error(AudioRecorderError::noSoundServer()));
    EXPECT_FALSE(recorder->isRecording());
}

// Volumes whose start-up restore holds on until the test lets it go (a journal of many devices,
// a slow sound server).
class HeldRestoreVolumes : public test::FakeSystemVolumes {
public:
    std::vector<std::string> restoreVolumesOfAnEndedRun() override {
        entered.set_value();
        released.get_future().wait();
        return {"Output volume of speakers restored: an earlier run ended during a recording"};
    }
    void release() {
        if (!std::exchange(releasedOnce, true)) released.set_value();
    }
    std::promise<void> entered, released;
    bool releasedOnce = false;  // the test's thread
};

// The start-up restore of the volumes an ended run left never holds up a recording: a start made
// while the restore is still going records and answers, and the restore ends afterwards.
TEST_F(QueuedDictationRecorderTest, ARecordingStartsWhileTheStartUpRestoreIsStillGoing) {
    auto capture = std::make_shared<test::FakeCapture>();
    auto volumes = std::make_shared<HeldRestoreVolumes>();
    auto entered = volumes->entered.get_future();
    volumes->refusal = "The microphone was not raised during this recording: ...";  // the start's answer
    auto audioSettings = std::make_shared<AudioSettings>(volumes, std::make_shared<Settings>(dir.path(), "sound"));
    auto recorder = std::make_shared<QueuedDictationRecorder>(
        std::make_shared<AudioRecorder>(audioSettings,
                                        environment(capture, std::make_shared<test::FakeAudioConverter>())),
        volumes, logger);
    follow(*recorder);
    // However the test ends, the restore ends too.
    std::shared_ptr<void> releaseAtTheEnd(nullptr, [volumes](void*) { volumes->release(); });
    entered.wait();

    ASSERT_TRUE(recorder->startRecording());
    ASSERT_TRUE(loop->runUntil([&] { return !followUps.empty(); }, 30s));
    EXPECT_FALSE(followUps[0].failure);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(logger->containsPrefix("Output volume of speakers restored"));

    volumes->release();
    EXPECT_TRUE(loop->runUntil([&] { return logger->containsPrefix("Output volume of speakers restored"); }, 30s));
    auto result = stop(*recorder);
    EXPECT_TRUE(result) << result.error().error.userMessage();
}

TEST_F(QueuedDictationRecorderTest, AStoppedSoundServerDuringTheStartFreezesNeitherTheMainQueueNorTheStart) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    test::PulseStateLock lock;
    const pid_t server = test::soundServerPid();
    ASSERT_GT(server, 0);
    const auto exactVolumes = [] {
        return test::run("pactl get-sink-volume @DEFAULT_SINK@; pactl get-sink-mute @DEFAULT_SINK@; "
                         "pactl get-source-volume @DEFAULT_SOURCE@");
    };
    test::run("pactl set-sink-mute @DEFAULT_SINK@ 0");
    test::run("pactl set-sink-volume @DEFAULT_SINK@ 45%");
    const std::string volumesBefore = exactVolumes();

    // The operations given up while the server is stopped, as the connection logs them; a
    // heartbeat posted to the main queue from that line must be handled while the start still
    // waits on the server.
    struct Seen {
        std::atomic<int> givenUp{0};
        std::atomic<int> heartbeats{0};
    };
    auto seen = std::make_shared<Seen>();
    auto connection = std::make_shared<PulseConnection>("", 1000ms, [seen](const std::string& line) {
        if (line.find("got no answer") == std::string::npos) return;
        ++seen->givenUp;
        TaskQueue::mainLoop()->post([seen] { ++seen->heartbeats; });
    });
    auto capture = std::make_shared<PulseAudioCapture>(connection);
    auto volumes = std::make_shared<PulseAudioVolumes>(connection, dir / "state" / "volumes-to-restore.json");
    auto audioSettings = std::make_shared<AudioSettings>(volumes, std::make_shared<Settings>(dir.path(), "sound"));
    auto recorder = std::make_shared<QueuedDictationRecorder>(
        std::make_shared<AudioRecorder>(audioSettings, environment(capture, AudioConverter::make())), volumes,
        logger);
    follow(*recorder);
    // Connected before the server stops: what waits is the start's own questions.
    ASSERT_TRUE(capture->soundServerAvailable());

    test::StoppedProgram stopped(server);
    ASSERT_TRUE(stopped.stopped());
    // Should the start wait on the server after all, the server goes on after a while, so that
    // the test fails instead of hanging.
    std::atomic<bool> rescued{false};
    std::jthread watchdog([&](std::stop_token stop) {
        for (int i = 0; i < 600 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(50ms);
        if (!stop.stop_requested()) {
            rescued = true;
            stopped.resume();
        }
    });
    auto started = recorder->startRecording();
    watchdog.request_stop();
    watchdog.join();
    EXPECT_FALSE(rescued) << "the start waited for the stopped sound server";
    ASSERT_TRUE(started);
    EXPECT_TRUE(recorder->isRecording());

    // The main queue goes on while the start waits on the stopped server.
    ASSERT_TRUE(loop->runUntil([&] { return seen->heartbeats > 0; }, 60s)) << "no operation was given up";
    EXPECT_TRUE(stopped.stopped());

    // The server goes on: the recording either runs, or it failed and said so.
    stopped.resume();
    ASSERT_TRUE(loop->runUntil(
        [&] {
            const bool failed = !followUps.empty() && followUps.back().failure;
            return failed || (!recorder->isStarting() && recorder->isRecording());
        },
        60s));
    const bool failed = !followUps.empty() && followUps.back().failure;
    auto result = stop(*recorder);
    if (failed) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error, *followUps.back().failure);
        EXPECT_FALSE(followUps.back().failure->userMessage().empty());
    } else {
        ASSERT_TRUE(result) << result.error().error.userMessage();
        EXPECT_TRUE(fs::is_regular_file(result->file));
    }
    // Whatever the start managed to change is back.
    EXPECT_EQ(exactVolumes(), volumesBefore);
    EXPECT_FALSE(fs::exists(dir / "state" / "volumes-to-restore.json"));
    test::run("pactl set-sink-volume @DEFAULT_SINK@ 100%");
}

}  // namespace
}  // namespace zd
