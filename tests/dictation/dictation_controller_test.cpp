// One dictation's road on the hand-driven main loop over the scripted machine: the roads a
// dictation can take (completed, short, failed completion, cancelled, logged out or followed by
// another start at each step), the start's checks, and every failure told to the user with what
// was kept of their words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>

#include "dictation/dictation_controller.h"
#include "engine/audio_recorder_error.h"
#include "platform/file_system.h"
#include "platform/local_sockets.h"
#include "support/each_row.h"
#include "support/fake_dictation_machine.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DictationControllerTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        remake();
    }
    void TearDown() override {
        settle();
        MainLoopTest::TearDown();
    }
    // A new machine and controller; the earlier controller's work ends first.
    void remake() {
        settle();
        fs::remove_all(dir.path() / "failed-recordings");
        fs::remove(dir.path() / "failed-recordings");
        machine = std::make_unique<test::FakeDictationMachine>(dir.path());
        controller = DictationController::make(machine->collaborators());
        controller->setReady(true);
    }
    // Lets the controller's work on other threads and the main queue end before it is dropped.
    void settle() {
        if (!controller) return;
        std::weak_ptr<DictationController> weak = controller;
        controller.reset();
        ASSERT_TRUE(loop->runUntil([&] { return weak.expired(); }, 30s));
    }
    StatusState state() {
        loop->runUntilIdle();
        return machine->state();
    }
    // Waits until none of the controller's work is under way any more, then runs what that work
    // posted last. Every task the controller hands a worker, and every hop back to the main queue,
    // holds the controller: once the test's hold is the only one, whatever the road set going has
    // arrived, and what a row rules out can no longer come (the fake clock's timers aside).
    ::testing::AssertionResult untilTheRoadRanOut() {
        if (!loop->runUntil([&] { return controller.use_count() == 1; }, 30s))
            return ::testing::AssertionFailure() << controller.use_count() - 1 << " holds of the controller's work left";
        loop->runUntilIdle();
        return ::testing::AssertionSuccess();
    }
    std::vector<fs::path> kept() {
        std::vector<fs::path> files;
        if (fs::is_directory(machine->failedFolder))
            for (const auto& entry : fs::directory_iterator(machine->failedFolder))
                if (entry.path().extension() == ".wav" || entry.path().extension() == ".txt") files.push_back(entry.path());
        return files;
    }

    test::TempDir dir;
    std::unique_ptr<test::FakeDictationMachine> machine;
    std::shared_ptr<DictationController> controller;
};

enum class Step { starting, recording, stopping, transcribing, completing };
enum class RowEvent { none, cancel, logout, startAnother, cancelThenStart };

// Each road runs one dictation up to a step, does something there, lets the road run out and
// checks what reached the cursor and the indicator. The recording never stays on disk.
TEST_F(DictationControllerTest, Roads) {
    struct Road {
        const char* name;
        TranscriptionOutcome transcription;
        Step at;
        RowEvent event;
        std::vector<std::string> inserted;
        int completions;
        StatusState finalState = StatusState::none;
        bool failCompletion = false;
        std::optional<std::string> answer = std::nullopt;
        const char* log = nullptr;
        bool keepsAndTells = false;  // nothing went in: the recording is kept and the user told
    } roads[] = {
        {"completed", std::string("hello there"), Step::completing, RowEvent::none, {"[hello there]"}, 1},
        {"four characters go in unchanged", std::string("abcd"), Step::completing, RowEvent::none, {"abcd"}, 0},
        {"five characters are completed", std::string("abcde"), Step::completing, RowEvent::none, {"[abcde]"}, 1},
        {"a failed completion inserts the transcription", std::string("hello world"), Step::completing, RowEvent::none,
         {"hello world"}, 1, StatusState::none, true, std::nullopt, "Error processing completion: "},
        {"an empty transcription inserts nothing", std::string(), Step::completing, RowEvent::none, {}, 0,
         StatusState::none, false, std::nullopt, "Nothing to insert: the transcription is empty", true},
        {"an empty answer inserts nothing", std::string("hello world"), Step::completing, RowEvent::none, {}, 1,
         StatusState::none, false, std::string(), "Nothing to insert: the completion answer is empty", true},

        // Escape before the recording shows finds the indicator idle: the dictation goes on.
        {"cancel while starting", std::string("hello there"), Step::starting, RowEvent::cancel, {"[hello there]"}, 1},
        {"cancel while recording", std::string("hello there"), Step::recording, RowEvent::cancel, {}, 0},
        {"cancel while stopping", std::string("hello there"), Step::stopping, RowEvent::cancel, {}, 0},
        {"cancel while transcribing", std::string("hello there"), Step::transcribing, RowEvent::cancel, {}, 0},
        {"cancel while completing", std::string("hello there"), Step::completing, RowEvent::cancel, {}, 1},

        // A logout stops a recording and throws it away; a dictation past its recording ends as text.
        {"logout while starting", std::string("hello there"), Step::starting, RowEvent::logout, {}, 0},
        {"logout while recording", std::string("hello there"), Step::recording, RowEvent::logout, {}, 0},
        {"logout while stopping", std::string("hello there"), Step::stopping, RowEvent::logout, {"[hello there]"}, 1},
        {"logout while transcribing", std::string("hello there"), Step::transcribing, RowEvent::logout,
         {"[hello there]"}, 1},
        {"logout while completing", std::string("hello there"), Step::completing, RowEvent::logout, {"[hello there]"},
         1},

        // A new recording while the last one is processed: the earlier text still arrives, and the
        // indicator follows the new recording.
        {"start while stopping", std::string("hello there"), Step::stopping, RowEvent::startAnother, {"[hello there]"}, 1,
         StatusState::recording},
        {"start while transcribing", std::string("hello there"), Step::transcribing, RowEvent::startAnother,
         {"[hello there]"}, 1, StatusState::recording},
        {"start while completing", std::string("hello there"), Step::completing, RowEvent::startAnother,
         {"[hello there]"}, 1, StatusState::recording},
        // The cancelled dictation is still being transcribed when the next one begins: it stays
        // cancelled, and it does not move the new one's indicator.
        {"cancel, then start while transcribing", std::string("hello there"), Step::transcribing,
         RowEvent::cancelThenStart, {}, 0, StatusState::recording},
    };
    for (const auto& road : roads) test::row(road.name, [&] {
        remake();
        auto& m = *machine;
        m.outcomes = {road.transcription};
        m.failCompletion = road.failCompletion;
        m.answer = road.answer;
        std::promise<void> transcribing, completing;
        m.gates = {transcribing.get_future().share()};
        m.completionGate = completing.get_future().share();
        const auto file = dir.path() / "rec.wav";  // made when the recorder hands it over

        bool fired = false;
        auto fire = [&](Step step) {
            if (step != road.at || fired) return;
            fired = true;
            switch (road.event) {
                case RowEvent::none: break;
                case RowEvent::cancel: controller->cancelOperation(); break;
                case RowEvent::logout: controller->handleUserLoggedOut(); break;
                case RowEvent::startAnother: controller->startRecording(); break;
                case RowEvent::cancelThenStart:
                    controller->cancelOperation();
                    controller->startRecording();
                    break;
            }
            loop->runUntilIdle();
        };

        controller->toggleRecording();  // the begin is queued behind the permission check
        fire(Step::starting);
        loop->runUntilIdle();
        if (m.recording) {
            EXPECT_EQ(m.state(), StatusState::recording);
            EXPECT_TRUE(m.trayRecording);
            fire(Step::recording);
        }
        if (m.recording) {
            controller->toggleRecording();
            EXPECT_FALSE(m.trayRecording);  // at once, while the indicator waits for the file
            EXPECT_EQ(state(), StatusState::recording);
        }
        fire(Step::stopping);
        if (m.pendingStops() > 0) m.finishStop(m.recordingFile("rec.wav"));
        // Escape stops the engine at once instead of letting the recognition run to its end.
        const bool cancelsTranscription =
            road.at == Step::transcribing && (road.event == RowEvent::cancel || road.event == RowEvent::cancelThenStart);
        if (road.at >= Step::transcribing && m.starts == 1) {
            ASSERT_TRUE(loop->runUntil([&] { return m.transcriptionsEntered == 1; }, 30s));
            EXPECT_EQ(state(), StatusState::transcribing);
            fire(Step::transcribing);
            if (cancelsTranscription) {
                ASSERT_TRUE(loop->runUntil([&] { return m.transcriptionsStopped == 1; }, 30s));
            }
        }
        transcribing.set_value();
        if (road.at == Step::completing && m.completions == 0 && road.completions == 1) {
            ASSERT_TRUE(loop->runUntil([&] { return state() == StatusState::postProcessing; }, 30s));
            fire(Step::completing);
        }
        const auto shown = m.states.size();
        completing.set_value();
        ASSERT_TRUE(loop->runUntil(
            [&] {
                return m.completions == road.completions && m.insertedTexts().size() == road.inserted.size() &&
                       m.transcriptions + m.transcriptionsStopped == m.transcriptionsEntered &&
                       state() == road.finalState;
            },
            30s));
        ASSERT_TRUE(untilTheRoadRanOut());  // nothing more comes

        EXPECT_EQ(m.insertedTexts(), road.inserted);
        EXPECT_EQ(m.completions.load(), road.completions);
        EXPECT_EQ(state(), road.finalState);
        EXPECT_FALSE(fs::exists(file));
        // Only a text inserted without the service, and a dictation that put nothing in, are told
        // (the failures and endings tables have their words).
        EXPECT_EQ(m.notices.size(), road.failCompletion || road.keepsAndTells ? 1u : 0u);
        if (road.log) {
            EXPECT_TRUE(m.logger->containsPrefix(road.log));
        }
        EXPECT_EQ(m.transcriptionsStopped.load(), cancelsTranscription ? 1 : 0);
        if (road.event == RowEvent::cancel && road.at != Step::starting) {
            // A cancelled dictation shows nothing more once the indicator went idle.
            EXPECT_EQ(std::count(m.states.begin() + static_cast<long>(shown), m.states.end(), StatusState::postProcessing),
                      0);
        }
        if (road.event == RowEvent::logout) {
            // Nothing starts until the next set-up.
            const int starts = m.starts;
            controller->toggleRecording();
            loop->runUntilIdle();
            EXPECT_EQ(m.starts.load(), starts);
            EXPECT_FALSE(m.recording);
        }
        if (road.finalState == StatusState::recording) {
            EXPECT_EQ(m.starts.load(), 2);
            controller->cancelOperation();  // Escape still reaches the running dictation
            EXPECT_EQ(state(), StatusState::none);
            m.finishStop(m.recordingFile("second.wav"));
            ASSERT_TRUE(untilTheRoadRanOut());
            EXPECT_FALSE(fs::exists(dir.path() / "second.wav"));
            EXPECT_EQ(m.insertedTexts(), road.inserted);
        }
    });
}

TEST_F(DictationControllerTest, OneDictationPreloadsTheModelAndLogsTheText) {
    machine->outcomes = {std::string("hello there")};
    controller->toggleRecording();
    loop->runUntilIdle();
    controller->toggleRecording();
    machine->finishStop(machine->recordingFile("one.wav"));
    ASSERT_TRUE(loop->runUntil([&] { return !machine->insertedTexts().empty(); }));
    EXPECT_EQ(machine->preloads.load(), 1);
    EXPECT_TRUE(machine->logger->containsPrefix("Audio recorded: " + (dir.path() / "one.wav").string()));
    EXPECT_TRUE(machine->logger->containsPrefix("Transcription: 11 bytes"));
    for (const auto& message : machine->logger->messages()) EXPECT_EQ(message.find("hello there"), std::string::npos);
    EXPECT_TRUE(machine->logger->containsPrefix("Dictation timing (ms): stop+convert "));
}

// A recorder that starts off the main thread tells later what the start learnt: a notice goes to
// the user with the recording going on; a start that failed ends the recording state at once,
// told as a start that did not happen, and a later press starts a new recording.
TEST_F(DictationControllerTest, WhatAStartLearnsLaterReachesTheUser) {
    ASSERT_TRUE(machine->startFollowUp);
    controller->toggleRecording();
    loop->runUntilIdle();
    ASSERT_TRUE(controller->isRecorderBusy());
    machine->startFollowUp({.notice = std::string("Recording with \"USB Mic\" instead."), .failure = std::nullopt});
    ASSERT_EQ(machine->notices.size(), 1u);
    EXPECT_EQ(machine->notices[0].title, "Recording");
    EXPECT_EQ(machine->notices[0].body, "Recording with \"USB Mic\" instead.");
    EXPECT_TRUE(controller->isRecorderBusy());

    machine->recording = false;
    machine->startFollowUp({.notice = std::nullopt, .failure = Error(test::RecorderStartFailure{})});
    EXPECT_FALSE(controller->isRecorderBusy());
    EXPECT_FALSE(machine->trayRecording);
    EXPECT_EQ(state(), StatusState::none);
    ASSERT_EQ(machine->notices.size(), 2u);
    EXPECT_EQ(machine->notices[1].title, "Recording could not start");
    EXPECT_EQ(machine->notices[1].body, "The microphone could not be opened");
    EXPECT_EQ(machine->stops.load(), 0);

    // Once the stop was asked for, the stop tells a failed start itself.
    controller->toggleRecording();
    loop->runUntilIdle();
    ASSERT_TRUE(controller->isRecorderBusy());
    controller->toggleRecording();
    loop->runUntilIdle();
    machine->startFollowUp({.notice = std::nullopt, .failure = Error(test::RecorderStartFailure{})});
    EXPECT_EQ(machine->notices.size(), 2u);
    EXPECT_EQ(machine->stops.load(), 1);
    machine->finishStop(std::unexpected(DictationRecorder::Failure{Error(test::RecorderStartFailure{}), {}}));
    ASSERT_TRUE(loop->runUntil([&] { return machine->notices.size() == 3; }));
    EXPECT_EQ(machine->notices[2].title, "Recording failed");
}

TEST_F(DictationControllerTest, EscapeWhileIdleChangesNothing) {
    controller->cancelOperation();
    EXPECT_FALSE(controller->isCancelledOperation());
    EXPECT_TRUE(machine->states.empty());
    EXPECT_EQ(machine->stops.load(), 0);
}

TEST_F(DictationControllerTest, StartChecksInOrder) {
    struct Case {
        const char* name;
        std::function<void(test::FakeDictationMachine&)> change;
        int preloads;
        const char* expectedLog;
        std::optional<std::string> wizardMessage;
    } cases[] = {
        {"no language", [](auto& m) { m.preset.reset(); }, 0, nullptr,
         "You need to select a language before you can start dictating"},
        {"no model file", [](auto& m) { fs::remove(m.modelFile); }, 0, nullptr,
         "The AI Model is missing. Please reconfigure the language, and the Model will be downloaded automatically."},
        {"accessibility refused", [](auto& m) { m.accessibility = false; }, 1,
         "Accessibility permissions denied. Ignoring startRecording call.", std::nullopt},
        {"microphone refused", [](auto& m) { m.microphone = false; }, 1,
         "Microphone access denied. Ignoring startRecording call.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        c.change(*machine);
        controller->startRecording();
        loop->runUntilIdle();
        EXPECT_EQ(machine->starts.load(), 0);
        EXPECT_EQ(machine->preloads.load(), c.preloads);
        EXPECT_TRUE(machine->states.empty());
        EXPECT_FALSE(machine->trayRecording);
        if (c.expectedLog) {
            EXPECT_TRUE(machine->logger->containsPrefix(c.expectedLog));
        }
        EXPECT_EQ(machine->modelSetupMessage, c.wizardMessage);
    }
}

// Whatever fails, the indicator goes idle, the user is told, and what there is of their words is
// kept: the recording among the failed recordings (the notice says where), the text on the
// clipboard.
TEST_F(DictationControllerTest, FailuresReachTheUserAndKeepWhatThereIs) {
    const SystemError diskFull{std::make_error_code(std::errc::no_space_on_device),
                               "There is not enough free space on the disk that holds /tmp: 0 bytes is free. Free some "
                               "space on that disk, then try again."};
    const std::string fullDiskText = "The disk is full, so the recording could not be saved. " + diskFull.message;
    const Error readOnly = FileSystem::unwritableFolderError(dir.path() / "Zantiq Dictation", EACCES);
    const std::string readOnlyText = "The recording could not be saved. " + readOnly.userMessage();
    using Recorded = DictationRecorder::Recorded;
    using Failure = DictationRecorder::Failure;
    struct Case {
        const char* name;
        std::function<void(test::FakeDictationMachine&)> change;
        std::function<void(test::FakeDictationMachine&)> afterStop;
        // How the recorder's stop ends, given the recording it made.
        std::function<DictationRecorder::StopResult(const fs::path&)> stop;
        const char* title;
        std::string body;  // the notice's text before any "The recording was kept at ..."
        bool keepsRecording;
        std::vector<std::string> inserted;
        // What to do, after where the recording was kept; none: the usual advice of the title.
        std::optional<std::string> next = std::nullopt;
    } cases[] = {
        {"the recorder does not start", [](auto& m) { m.failStart = true; }, nullptr, nullptr, "Recording could not start",
         "The microphone could not be opened", false, {}},
        {"the stop fails and leaves the audio", nullptr, nullptr,
         [](const fs::path& f) { return std::unexpected(Failure{Error(test::RecorderStartFailure{}), f}); },
         "Recording failed", "The microphone could not be opened.", true, {}},
        // A full disk is no fault of the microphone: the disk's own text says what to do.
        {"the disk fills up during the recording", nullptr, nullptr,
         [diskFull](const fs::path& f) {
             return std::unexpected(Failure{Error(AudioRecorderError::recordingUnusable(Error(diskFull), f)), f});
         },
         "Recording failed", fullDiskText.c_str(), true, {}, ""},
        // Nor is a folder made read-only during the recording: the text names the folder.
        {"the folder is made read-only during the recording", nullptr, nullptr,
         [readOnly](const fs::path& f) {
             return std::unexpected(Failure{Error(AudioRecorderError::recordingUnusable(readOnly, f)), f});
         },
         "Recording failed", readOnlyText.c_str(), true, {}, ""},
        {"the disk is full when the recording starts to be written", nullptr, nullptr,
         [diskFull](const fs::path&) { return std::unexpected(Failure{Error(diskFull), {}}); }, "Recording failed",
         fullDiskText.c_str(), false, {}},
        {"the stop fails with nothing left", nullptr, nullptr,
         [](const fs::path&) { return std::unexpected(Failure{Error(test::RecorderStartFailure{}), {}}); },
         "Recording failed", "The microphone could not be opened.", false, {}},
        {"the engine fails",
         [](auto& m) {
             m.outcomes = {TranscriptionOutcome(std::unexpected(TranscriptionError(TranscriptionError::failedToLoadModel)))};
         },
         nullptr, nullptr, "Transcription failed", "Failed to load model.", true, {}},
        {"the engine fails and the recording cannot be moved",
         [](auto& m) {
             m.outcomes = {TranscriptionOutcome(std::unexpected(TranscriptionError(TranscriptionError::failedToLoadModel)))};
             fs::remove_all(m.failedFolder);  // made when the machine was
             std::ofstream(m.failedFolder) << "a file where the folder should be";
         },
         nullptr, nullptr, "Transcription failed", "Failed to load model. The recording could not be moved", false, {}},
        // The dictation keeps its language, whose model went with it.
        {"the language is removed during the recording",
         nullptr, [](auto& m) {
             m.preset.reset();
             fs::remove(m.modelFile);
         },
         nullptr, "Transcription failed", "Model file not found at path: " + (dir.path() / "ggml-base.bin").string() + ".",
         true, {}},
        {"the microphone goes away mid-recording",
         [](auto& m) { m.outcomes = {std::string("half a sentence")}; }, nullptr,
         [](const fs::path& f) { return Recorded{f, std::string("The microphone was disconnected")}; },
         "Recording cut short",
         "The microphone was disconnected. What was recorded until then is being transcribed.", false,
         {"[half a sentence]"}},
        {"the service does not answer",
         [](auto& m) {
             m.outcomes = {std::string("hello there")};
             m.failCompletion = true;
         },
         nullptr, nullptr, "Text inserted as transcribed",
         "The service did not answer, so your words were inserted as they were transcribed, without its corrections. "
         "If this keeps happening, check the internet connection; each dictation asks the service again.",
         false, {"hello there"}},
        // The service on the user's socket is down: where the socket should be and the command
        // that starts it, as the sign-in step tells, not the internet connection.
        {"the service on the user's socket is not running",
         [](auto& m) {
             m.outcomes = {std::string("hello there")};
             m.completionError = Error(NetworkError{NetworkError::couldntConnect,
                                            std::string("The service is not running at /run/user/1000/zd-standin.sock.") +
                                                LocalSockets::kStartHint + "/src/build/bin/zd-standin"});
         },
         nullptr, nullptr, "Text inserted as transcribed",
         "The service did not answer, so your words were inserted as they were transcribed, without its corrections. "
         "The service is not running at /run/user/1000/zd-standin.sock. Start it with this command:\n"
         "/src/build/bin/zd-standin\nEach dictation asks the service again.",
         false, {"hello there"}},
        {"another microphone takes over mid-recording",
         [](auto& m) { m.outcomes = {std::string("a whole sentence")}; }, nullptr,
         [](const fs::path& f) {
             return Recorded{f, std::nullopt, "The microphone in use went away during the recording, and the rest "
                                              "was recorded from \"Built-in Audio\""};
         },
         "Microphone changed during the recording",
         "The microphone in use went away during the recording, and the rest was recorded from \"Built-in Audio\". If "
         "the text came out wrong, check the microphone under Preferences > Sound, then dictate again.",
         false, {"[a whole sentence]"}},
        {"the service answers with an error",
         [](auto& m) {
             m.outcomes = {std::string("hello there")};
             m.completionError = Error(APIError::httpError(500, "Server Error"));
         },
         nullptr, nullptr, "Text inserted as transcribed",
         "The service could not correct the text (Server Error), so your words were inserted as they were "
         "transcribed. Each dictation asks the service again; if this keeps happening, try again later.",
         false, {"hello there"}},
    };
    for (const auto& c : cases) test::row(c.name, [&] {
        remake();
        auto& m = *machine;
        if (c.change) c.change(m);
        const auto file = m.recordingFile("recording_said.wav");
        controller->toggleRecording();
        loop->runUntilIdle();
        if (m.recording) {
            controller->toggleRecording();
            if (c.afterStop) c.afterStop(m);
            m.finishStop(c.stop ? c.stop(file) : DictationRecorder::StopResult(Recorded{file, std::nullopt}));
        }
        ASSERT_TRUE(loop->runUntil(
            [&] { return !m.notices.empty() && state() == StatusState::none && m.insertedTexts() == c.inserted; }, 30s));
        ASSERT_TRUE(untilTheRoadRanOut());
        EXPECT_FALSE(m.trayRecording);
        ASSERT_EQ(m.notices.size(), 1u);
        const auto& notice = m.notices.front();
        EXPECT_EQ(notice.title, c.title);
        const auto keptFiles = kept();
        if (c.keepsRecording) {
            ASSERT_EQ(keptFiles.size(), 1u);
            std::ifstream in(keptFiles[0]);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFF");  // the recording itself
            // Where the recording is, and what to do next.
            const std::string next = c.next                                 ? *c.next
                                     : notice.title == "Recording failed" ? DictationController::recordingFailedNext
                                                                          : DictationController::transcriptionFailedNext;
            EXPECT_EQ(notice.body, std::string(c.body) + " The recording was kept at " + keptFiles[0].string() + "." +
                                       (next.empty() ? "" : " " + next));
            EXPECT_FALSE(notice.informational);
            EXPECT_EQ(notice.location, keptFiles[0]);
            EXPECT_FALSE(fs::exists(file));
        } else if (fs::is_regular_file(m.failedFolder)) {
            // It stays in its folder, and the notice says where; under a name the next start
            // neither tells again as unfinished nor cleans up.
            const fs::path aside = file.parent_path() / ("failed-" + file.filename().string());
            EXPECT_TRUE(notice.body.starts_with(c.body)) << notice.body;
            EXPECT_TRUE(notice.body.ends_with("; it is at " + aside.string() + ". " +
                                              DictationController::transcriptionFailedNext))
                << notice.body;
            EXPECT_EQ(notice.location, aside);
            EXPECT_TRUE(fs::exists(aside));
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_TRUE(keptFiles.empty());
            EXPECT_EQ(notice.body, c.body);
        }
    });
}

// How a dictation ends decides whether its words may go: only once the text is known to be in the
// field, or on the clipboard with the user told. Every other ending keeps the recording and its
// text among the failed recordings and says where, once.
struct Ending {
    const char* name;
    std::function<void(test::FakeDictationMachine&)> change;
    std::string title;  // empty: nothing is told
    std::string bodyStart;
    bool keeps;
    std::optional<std::string> keptText;  // the text kept beside the recording, without its line end
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class DictationEndingTest : public DictationControllerTest, public testing::WithParamInterface<Ending> {};

TEST_P(DictationEndingTest, WordsGoOnlyWhereTheyArrived) {
    const Ending& c = GetParam();
    auto& m = *machine;
    m.outcomes = {std::string("hello there")};
    if (c.change) c.change(m);
    const auto file = m.recordingFile("said.wav");
    controller->toggleRecording();
    loop->runUntilIdle();
    ASSERT_TRUE(m.recording);
    controller->toggleRecording();
    m.finishStop(DictationRecorder::StopResult(DictationRecorder::Recorded{file, std::nullopt}));
    ASSERT_TRUE(loop->runUntil(
        [&] { return state() == StatusState::none && (c.title.empty() ? !fs::exists(file) : !m.notices.empty()); },
        30s));
    loop->runUntilIdle();
    EXPECT_FALSE(fs::exists(file));
    const auto keptFiles = kept();
    if (c.title.empty()) {
        EXPECT_TRUE(m.notices.empty());
        EXPECT_TRUE(keptFiles.empty());
        return;
    }
    ASSERT_EQ(m.notices.size(), 1u);
    const auto& notice = m.notices.front();
    EXPECT_EQ(notice.title, c.title);
    EXPECT_TRUE(notice.body.starts_with(c.bodyStart)) << notice.body;
    // Only a paste nothing tells about is told quietly: the words may well be in the field.
    EXPECT_EQ(notice.informational, c.title == "Text may not have been pasted");
    if (!c.keeps) {
        EXPECT_TRUE(keptFiles.empty());
        return;
    }
    const auto audio = std::find_if(keptFiles.begin(), keptFiles.end(), [](const fs::path& f) { return f.extension() == ".wav"; });
    ASSERT_NE(audio, keptFiles.end());
    EXPECT_EQ(notice.location, *audio);
    EXPECT_NE(notice.body.find("What was recorded is kept at " + audio->string()), std::string::npos) << notice.body;
    // A text is named only where there is one.
    const fs::path text = FailedRecordings::transcriptOf(*audio);
    EXPECT_EQ(notice.body.find(", and its text at " + text.string()) != std::string::npos, fs::exists(text))
        << notice.body;
    EXPECT_EQ(fs::exists(text), c.keptText.has_value() || c.name == std::string("NothingRecognised"));
    if (c.keptText) {
        std::ifstream in(FailedRecordings::transcriptOf(*audio));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.keptText + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DictationEndingTest,
    testing::Values(
        Ending{"InTheField", nullptr, "", "", false, std::nullopt},
        Ending{"InTheFieldTheEarlierClipboardLost",
               [](auto& m) {
                   m.insertionOutcome = TextInserter::Outcome::inserted();
                   m.insertionOutcome.clipboardNote = "The program holding the clipboard did not answer.";
               },
               "Clipboard not restored", "The program holding the clipboard did not answer.", false, std::nullopt},
        // On the clipboard and told how to paste it, and kept as well: the next copy replaces it there.
        Ending{"OnTheClipboardAndTold",
               [](auto& m) {
                   m.insertionOutcome = TextInserter::Outcome::leftOnClipboard("Another window holds the keyboard.");
               },
               "Text not pasted",
               "The dictated text is on the clipboard: paste it with Ctrl+V. Another window holds the keyboard.", true,
               "[hello there]"},
        Ending{"OnTheClipboardOnALayoutWithoutV",
               [](auto& m) {
                   m.insertionOutcome = TextInserter::Outcome::leftOnClipboard("Another window holds the keyboard.");
                   m.insertionOutcome.pasteKeys = "Shift+Insert";
               },
               "Text not pasted",
               "The dictated text is on the clipboard: paste it with Shift+Insert. Another window holds the keyboard.",
               true, "[hello there]"},
        Ending{"TakenOverByACopy",
               [](auto& m) {
                   m.insertionOutcome = TextInserter::Outcome::notInserted(
                       "Another program changed the clipboard before the text was pasted.");
               },
               "Text not pasted", "The dictated text could not be pasted. Another program changed the clipboard", true,
               "[hello there]"},
        // Nothing tells whether it arrived: told quietly where it is (the clipboard, with the keys
        // that paste it, and the kept recording).
        Ending{"NothingTellsWhetherItArrived",
               [](auto& m) {
                   m.insertionOutcome = TextInserter::Outcome::unconfirmed(
                       "The program cannot tell whether the application took the text.");
                   m.insertionOutcome.pasteKeys = "Shift+Insert";
               },
               "Text may not have been pasted",
               "The paste keys were sent, but the text is not known to have arrived. The program cannot tell whether "
               "the application took the text. If it is missing, it is on the clipboard: paste it with Shift+Insert.",
               true, "[hello there]"},
        Ending{"EmptyAnswer", [](auto& m) { m.answer = std::string(); }, "No text from the service",
               "The service returned no text for this dictation, so nothing was pasted.", true, "hello there"},
        Ending{"NothingRecognised", [](auto& m) { m.outcomes = {std::string()}; }, "No words recognised",
               "No words were recognised in the recording, so nothing was pasted.", true, std::nullopt},
        // The disk takes the recording's move but no transcript: the recording is kept and told,
        // and no text is claimed.
        Ending{"TheTranscriptCannotBeWritten",
               [](auto& m) {
                   m.keptRecordings.failTranscriptWrites = true;
                   m.insertionOutcome = TextInserter::Outcome::notInserted(
                       "Another program changed the clipboard before the text was pasted.");
               },
               "Text not pasted", "The dictated text could not be pasted. Another program changed the clipboard", true,
               std::nullopt}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// A microphone that delivers no sound (a stopped sound server) is said on the indicator once the
// wait has lasted; if no sound came before the stop the user is told that nothing was recorded,
// and if it came back the dictation goes on with what it recorded.
TEST_F(DictationControllerTest, AMicrophoneThatDeliversNothingIsSaidAndTold) {
    struct Case {
        const char* name;
        bool soundAtFirst, soundBeforeTheStop;
        int waitShown;
        const char* notice;  // empty: the text is inserted
    };
    const Case cases[] = {
        {"sound from the start", true, true, 0, ""},
        {"sound back before the stop", false, true, 1, ""},
        {"no sound until the stop", false, false, 1, "Nothing was recorded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        auto& m = *machine;
        m.outcomes = {std::string("hello there")};
        m.sound = c.soundAtFirst;
        controller->toggleRecording();
        loop->runUntilIdle();
        ASSERT_TRUE(m.recording);
        loop->runFor(DictationController::microphoneWaitShownAfter);
        EXPECT_EQ(m.waitingForMicrophoneShown, c.waitShown);
        m.sound = c.soundBeforeTheStop;
        controller->toggleRecording();
        const auto file = m.recordingFile("said.wav");
        m.finishStop(DictationRecorder::StopResult(DictationRecorder::Recorded{file, std::nullopt}));
        if (*c.notice) {
            ASSERT_TRUE(loop->runUntil([&] { return !m.notices.empty() && state() == StatusState::none; }, 30s));
            EXPECT_EQ(m.notices.front().title, c.notice);
            EXPECT_EQ(m.transcriptionsEntered.load(), 0);
            EXPECT_TRUE(m.insertedTexts().empty());
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(kept().empty());
        } else {
            ASSERT_TRUE(loop->runUntil([&] { return m.insertedTexts().size() == 1; }, 30s));
            EXPECT_TRUE(m.notices.empty());
        }
        EXPECT_EQ(m.waitingForMicrophoneShown, c.waitShown);
    }
}

// A service that takes long is said on the indicator while the user waits; one that answers in
// time is not.
TEST_F(DictationControllerTest, ASlowServiceIsSaidOnTheIndicator) {
    for (const bool slow : {true, false}) test::row(slow ? "slow" : "in time", [&] {
        remake();
        auto& m = *machine;
        m.outcomes = {std::string("hello there")};
        std::promise<void> answer;
        m.completionGate = answer.get_future().share();
        controller->toggleRecording();
        loop->runUntilIdle();
        controller->toggleRecording();
        m.finishStop(DictationRecorder::StopResult(DictationRecorder::Recorded{m.recordingFile("said.wav"), std::nullopt}));
        ASSERT_TRUE(loop->runUntil([&] { return state() == StatusState::postProcessing; }));
        if (!slow) {
            answer.set_value();
            ASSERT_TRUE(loop->runUntil([&] { return m.insertedTexts().size() == 1; }));
        }
        loop->runFor(DictationController::serviceWaitShownAfter);
        EXPECT_EQ(m.waitingForServiceShown, slow ? 1 : 0);
        if (slow) {
            answer.set_value();
            ASSERT_TRUE(loop->runUntil([&] { return m.insertedTexts().size() == 1 && state() == StatusState::none; }));
        }
    });
}

// A storm of hotkey presses 15 ms apart while the first dictation is still being transcribed: the
// presses that come while a recording starts or stops, or while two dictations are in hand, are
// folded into the last one, so the end follows the last press (an even number ends idle with the
// recorder stopped), and no more than one dictation waits behind the one being processed.
TEST_F(DictationControllerTest, AHotkeyStormEndsAsTheLastPressAsked) {
    const struct {
        int presses;
        bool recordingAtTheEnd;
    } storms[] = {{200, false}, {201, true}};
    for (const auto& storm : storms) test::row(storm.presses, [&] {
        remake();
        auto& m = *machine;
        m.stopTakes = 40ms;
        std::promise<void> transcribing;
        m.gates = {transcribing.get_future().share()};
        for (int i = 0; i < storm.presses; ++i) {
            controller->toggleRecording();
            loop->runFor(15ms);
            EXPECT_LE(m.transcriptionsEntered - m.transcriptions, 1);
        }
        loop->runFor(200ms);
        // The first dictation is held in its transcription, a second waits: nothing more started.
        EXPECT_EQ(m.starts.load(), 2);
        EXPECT_FALSE(m.recording);
        transcribing.set_value();
        ASSERT_TRUE(loop->runUntil([&] { return m.transcriptions == 2 && m.recording == storm.recordingAtTheEnd; }, 30s))
            << m.starts << " starts, " << m.stops << " stops";
        ASSERT_TRUE(untilTheRoadRanOut());
        loop->runFor(200ms);
        EXPECT_EQ(m.recording.load(), storm.recordingAtTheEnd);
        EXPECT_EQ(m.starts.load(), storm.recordingAtTheEnd ? 3 : 2);
        EXPECT_EQ(m.transcriptions.load(), 2);
        EXPECT_EQ(state(), storm.recordingAtTheEnd ? StatusState::recording : StatusState::none);
        if (storm.recordingAtTheEnd) controller->toggleRecording();  // the user ends it
        loop->runFor(100ms);
        EXPECT_FALSE(m.recording);
    });
}

// The program ends at each step after the recording: quits (the engine is stopped first), is
// terminated (the hooks run) or is killed (nothing runs). The recording and the text it has by then
// are kept among the failed recordings and the next run says so once, naming both files; a killed
// run leaves them in place for the recorder's sweep at the next start, the text already beside the
// audio.
TEST_F(DictationControllerTest, WhatADictationHasIsKeptHoweverTheProgramEnds) {
    enum class End { quit, terminated, killed };
    const struct {
        const char* name;
        Step at;
        std::optional<std::string> text;
    } steps[] = {
        {"while transcribing", Step::transcribing, std::nullopt},
        {"while waiting for the completion", Step::completing, "hello there"},
        {"while inserting", Step::completing, "[hello there]"},
    };
    const std::pair<End, const char*> ends[] = {{End::quit, "quit"}, {End::terminated, "SIGTERM"}, {End::killed, "SIGKILL"}};
    for (const auto& [end, endName] : ends) {
        for (const auto& step : steps) test::row(std::string(endName) + " " + step.name, [&] {
            remake();
            auto& m = *machine;
            const bool inserting = std::string_view(step.name) == "while inserting";
            m.outcomes = {std::string("hello there")};
            m.holdInsertions = inserting;
            std::promise<void> transcribing, completing;
            m.gates = {transcribing.get_future().share()};
            m.completionGate = completing.get_future().share();
            if (inserting) completing.set_value();
            controller->toggleRecording();
            loop->runUntilIdle();
            controller->toggleRecording();
            const fs::path audio = m.recordingFile("said.wav");
            m.finishStop(audio);
            ASSERT_TRUE(loop->runUntil([&] { return m.transcriptionsEntered == 1; }, 30s));
            if (step.at == Step::completing) {
                transcribing.set_value();
                if (inserting) ASSERT_TRUE(loop->runUntil([&] { return m.insertedTexts().size() == 1; }, 30s));
                else ASSERT_TRUE(loop->runUntil([&] { return state() == StatusState::postProcessing; }, 30s));
            }

            fs::path keptAudio;
            if (end == End::killed) {
                // What the next start finds: the audio where the recorder handed it over, the
                // text so far beside it.
                EXPECT_TRUE(fs::exists(audio));
                const fs::path text = FailedRecordings::transcriptOf(audio);
                EXPECT_EQ(fs::exists(text), step.text.has_value());
                if (step.text) {
                    std::ifstream in(text);
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *step.text + "\n");
                }
                EXPECT_TRUE(kept().empty());
            } else {
                if (end == End::quit) controller->prepareForTermination();
                else controller->keepUnfinishedDictations();  // what the termination hooks run
                // The quit stopped the engine rather than waiting for the recognition's end.
                EXPECT_EQ(m.transcriptionsStopped.load(), end == End::quit && step.at == Step::transcribing ? 1 : 0);
                const auto files = kept();
                ASSERT_EQ(files.size(), step.text ? 2u : 1u);
                keptAudio = files[0].extension() == ".wav" ? files[0] : files[1];
                std::ifstream in(keptAudio);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFF");
                if (step.text) {
                    std::ifstream text(FailedRecordings::transcriptOf(keptAudio));
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), *step.text + "\n");
                }
                // Nothing is left behind where the recorder put it.
                EXPECT_FALSE(fs::exists(audio));
                EXPECT_FALSE(fs::exists(FailedRecordings::transcriptOf(audio)));
            }
            if (step.at == Step::transcribing && end != End::quit) transcribing.set_value();
            if (!inserting) completing.set_value();
            m.finishInsertions();
            if (end == End::killed) {
                // The run goes on here: the dictation ends, and its files with it.
                ASSERT_TRUE(loop->runUntil([&] { return !fs::exists(audio); }, 30s));
                return;
            }
            settle();

            // The next run tells the user once, naming both files.
            controller = DictationController::make(m.collaborators());
            controller->setReady(true);
            controller->setReady(false);
            controller->setReady(true);
            ASSERT_EQ(m.notices.size(), 1u);
            EXPECT_EQ(m.notices[0].title, "Dictation kept");
            EXPECT_EQ(m.notices[0].location, keptAudio);
            const std::string& body = m.notices[0].body;
            EXPECT_NE(body.find(keptAudio.string()), std::string::npos) << body;
            EXPECT_EQ(body.find(FailedRecordings::transcriptOf(keptAudio).string()) != std::string::npos,
                      step.text.has_value())
                << body;
        });
    }
}

// A dictation keeps the preset it started with: a language selected meanwhile serves the next one.
TEST_F(DictationControllerTest, ADictationReadsThePresetOnce) {
    auto& m = *machine;
    m.outcomes = {std::string("hello there")};
    controller->toggleRecording();
    loop->runUntilIdle();
    m.setSelectedPreset(ModelPreset("p2", Model("base", "multi", 1, false, "ggml-base.bin", "00", 1),
                                    Language("de", "German")));
    controller->toggleRecording();
    m.finishStop(m.recordingFile("one.wav"));
    ASSERT_TRUE(loop->runUntil([&] { return !m.insertedTexts().empty(); }, 30s));
    EXPECT_EQ(m.presetReads.load(), 1);
    EXPECT_EQ(m.transcribedLanguages, std::vector<std::string>{"en"});
    EXPECT_EQ(m.completedLanguages, std::vector<std::string>{"en"});
}

TEST(CompletionThresholdTest, CountsUserPerceivedCharacters) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0}, {"abcd", 4}, {"abcde", 5}, {"e\xCC\x81t\xC3\xA9", 3}, {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok", 4},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(DictationController::characterCount(text), count) << text;
}

// A start that kept what an ended run left and was ended itself before it told the user: the
// next start tells it, once, and only then forgets it.
TEST_F(DictationControllerTest, AKeepLeftUntoldIsToldAtTheNextStart) {
    settle();
    auto& m = *machine;
    const fs::path journal = m.failedFolder / "unfinished-kept";
    std::vector<fs::path> told;
    for (const char* stamp : {"2026-01-01_00-00-00", "2026-01-02_00-00-00"}) {
        // Each start finds one kept and not told; a second start tells only its own.
        const fs::path audio = m.failedFolder / ("failed-recording_" + std::string(stamp) + ".wav");
        std::ofstream(audio) << "RIFF";
        std::ofstream(journal) << "kept\t" << audio.filename().string() << "\n";
        controller = DictationController::make(m.collaborators());
        controller->setReady(true);
        ASSERT_TRUE(loop->runUntil([&] { return m.notices.size() == told.size() + 1; }, 30s));
        // Forgotten once told: the journal goes on a worker after the notice.
        ASSERT_TRUE(loop->runUntil([&] { return !fs::exists(journal); }, 30s));
        settle();
        told.push_back(audio);
    }
    ASSERT_EQ(m.notices.size(), 2u);
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(m.notices[i].title, "Unfinished recording kept");
        EXPECT_EQ(m.notices[i].location, told[i]);
        EXPECT_TRUE(fs::exists(told[i]));
    }
    EXPECT_EQ(m.notices[1].body.find(told[0].string()), std::string::npos) << m.notices[1].body;
}

}  // namespace
}  // namespace zd
