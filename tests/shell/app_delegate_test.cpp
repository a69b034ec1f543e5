// The delegate's own behaviour over a scripted environment: the check of its collaborators, one
// dictation from toggle to insertion, the per-dictation cancel, failures of the recorder and the
// engine, the hotkey registrations of the set-up, logout, launch routing and the window slots.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <QWindow>

#include "runtime/notification_center.h"
#include "service/api_error.h"
#include "service/service_notifications.h"
#include "shell/app_delegate.h"
#include "shell/feedback_window_controller.h"
#include "shell/help_window_controller.h"
#include "shell/preferences_window_controller.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "support/fake_app_environment.h"
#include "support/main_loop_fixture.h"
#include "support/qt_app.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "viewmodels/preferences_view_model.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/status_indicator_view_model.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zd {
namespace {

using namespace std::chrono_literals;

// Lets Qt handle events until `done` holds, for up to `tries` rounds of 10 ms.
bool qtUntil(const std::function<bool()>& done, int tries = 500) {
    for (int i = 0; i < tries && !done(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// How often `window` was withdrawn, from the structure events `x` received up to everything the
// server has answered so far (the caller selected them on the root window).
int withdrawalsOf(Display* x, Window window) {
    XSync(x, False);
    int withdrawals = 0;
    while (XPending(x)) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == UnmapNotify && event.xunmap.window == window) ++withdrawals;
    }
    return withdrawals;
}

// A display connection of the test's own that receives the structure events of every window on
// the root window, where a withdrawal shows (the real unmap and the ICCCM's synthetic one).
struct RootWatch {
    RootWatch() {
        if (!x) return;
        XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
        XSync(x, False);
    }
    ~RootWatch() {
        if (x) XCloseDisplay(x);
    }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;
    Display* const x = XOpenDisplay(nullptr);
};

bool isViewable(Display* x, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

class AppDelegateTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        test::qtApp();
        MainLoopTest::SetUp();
        world = std::make_unique<test::FakeAppEnvironment>(dir.path());
        delegate = AppDelegate::make(world->environment());
    }
    void TearDown() override {
        delegate.reset();
        MainLoopTest::TearDown();
    }
    StatusState state() {
        loop->runUntilIdle();
        return delegate->statusIndicatorViewModel()->currentState.get();
    }
    // Runs one dictation up to the recorder's stop and hands back its file.
    void recordAndStop(const std::string& file) {
        if (!delegate->isAppInitialized()) delegate->setupApplication();
        delegate->toggleRecording();
        loop->runUntilIdle();
        ASSERT_EQ(state(), StatusState::recording);
        delegate->toggleRecording();
        world->finishStop(world->recordingFile(file));
    }

    test::TempDir dir;
    std::unique_ptr<test::FakeAppEnvironment> world;
    std::shared_ptr<AppDelegate> delegate;
};

// A collaborator left out is named when the delegate is made instead of answering "no" in the
// middle of a dictation; the tray, the indicator, the splash pair and the kept recordings may be
// left out.
TEST_F(AppDelegateTest, MissingCollaboratorsAreNamedAtConstruction) {
    struct Case {
        const char* name;
        std::function<void(AppDelegate::Environment&)> leaveOut;
        const char* error;  // none: the environment is accepted
    } cases[] = {
        {"the recorder's start", [](auto& e) { e.recorder.startRecorder = nullptr; },
         "AppDelegate environment: recorder.startRecorder is missing"},
        {"the completion and the logger",
         [](auto& e) {
             e.engine.complete = nullptr;
             e.logger.reset();
         },
         "AppDelegate environment: engine.complete, logger are missing"},
        {"half of the splash", [](auto& e) { e.windows.closeSplash = nullptr; },
         "AppDelegate environment: windows.closeSplash is missing"},
        {"only the optional ones",
         [](auto& e) {
             e.windows.makeStatusBar = nullptr;
             e.windows.makeIndicator = nullptr;
             e.windows.showSplash = nullptr;
             e.windows.closeSplash = nullptr;
             e.recorder.failedRecordingsFolder.clear();
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = world->environment();
        c.leaveOut(env);
        try {
            AppDelegate::make(std::move(env));
            EXPECT_EQ(c.error, nullptr) << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(AppDelegateTest, OneDictationFromToggleToInsertion) {
    world->outcomes = {std::string("hello there")};
    recordAndStop("one.wav");
    ASSERT_TRUE(loop->runUntil([&] { return !world->insertedTexts().empty(); }));
    EXPECT_EQ(world->insertedTexts(), std::vector<std::string>{"[hello there]"});
    EXPECT_EQ(state(), StatusState::none);
    EXPECT_EQ(world->preloads.load(), 1);
    EXPECT_TRUE(world->logger->containsPrefix("Transcription: hello there"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "one.wav"));  // the recording is deleted
}

// The tap thread reports a level and a spectrum for every few milliseconds of sound; the indicator
// gets the newest of them once a display frame, the level first, since the bars are drawn against
// it.
TEST_F(AppDelegateTest, TheIndicatorGetsTheTapsNewestLevelAndSpectrumOnceAFrame) {
    delegate->setupApplication();
    loop->runUntilIdle();
    ASSERT_TRUE(world->levelHandler && world->spectrumHandler);
    const auto& indicator = *delegate->statusIndicatorViewModel();
    auto report = [&](float level, float magnitude) {
        world->levelHandler(level);
        world->spectrumHandler(std::vector<float>(128, magnitude));
    };
    std::thread tap([&] {
        for (int i = 1; i <= 5; ++i) report(static_cast<float>(i) / 10, static_cast<float>(i) / 10);
    });
    tap.join();
    EXPECT_EQ(loop->runUntilIdle(), 1);  // one hop: the view model takes both at once
    EXPECT_FLOAT_EQ(indicator.audioLevel.get(), 0.5f);
    EXPECT_EQ(indicator.frequencyMagnitudes.get(), indicator.barsFor(std::vector<float>(128, 0.5f)));
    EXPECT_GT(indicator.frequencyMagnitudes.get().front(), 0.0f);

    // Within the frame the next reports wait; a quiet buffer's spectrum is then drawn against its
    // own level, so all bars are flat.
    report(0.3f, 0.3f);
    report(0.01f, 1.0f);
    loop->runUntilIdle();
    EXPECT_FLOAT_EQ(indicator.audioLevel.get(), 0.5f);
    loop->runFor(AppDelegate::levelFrame);
    EXPECT_FLOAT_EQ(indicator.audioLevel.get(), 0.01f);
    EXPECT_EQ(indicator.frequencyMagnitudes.get(), std::vector<float>(96, 0.0f));

    // A frame without reports ends the pacing: the next report is shown at once.
    loop->runFor(2 * AppDelegate::levelFrame);
    EXPECT_EQ(loop->pendingTimers(), 0u);
    report(0.4f, 0.4f);
    loop->runUntilIdle();
    EXPECT_FLOAT_EQ(indicator.audioLevel.get(), 0.4f);
}

TEST_F(AppDelegateTest, PostProcessingOutcomes) {
    struct Case {
        const char* name;
        TranscriptionOutcome outcome;
        bool failCompletion;
        std::optional<std::string> answer;
        std::vector<std::string> inserted;
        int completions;
        const char* log;
    } cases[] = {
        {"four characters go in unchanged", std::string("abcd"), false, {}, {"abcd"}, 0, nullptr},
        {"five characters are completed", std::string("abcde"), false, {}, {"[abcde]"}, 1, nullptr},
        {"a failed completion inserts the transcription", std::string("hello world"), true, {}, {"hello world"}, 1,
         "Error processing completion: "},
        {"an empty transcription inserts nothing", std::string(""), false, {}, {}, 0,
         "Nothing to insert: the transcription is empty"},
        {"an empty answer inserts nothing", std::string("hello world"), false, std::string(), {}, 1,
         "Nothing to insert: the completion answer is empty"},
        {"an engine failure inserts nothing",
         TranscriptionOutcome(std::unexpected(TranscriptionError(TranscriptionError::failedToRunInference))), false,
         {}, {}, 0, "Error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = std::make_unique<test::FakeAppEnvironment>(dir.path());
        delegate = AppDelegate::make(world->environment());
        world->outcomes = {c.outcome};
        world->failCompletion = c.failCompletion;
        world->answer = c.answer;
        recordAndStop("rec.wav");
        ASSERT_TRUE(loop->runUntil([&] { return world->transcriptions == 1 && state() == StatusState::none; }));
        loop->spinFor(50ms);
        EXPECT_EQ(world->insertedTexts(), c.inserted);
        EXPECT_EQ(world->completions.load(), c.completions);
        if (c.log) {
            EXPECT_TRUE(world->logger->containsPrefix(c.log));
        }
    }
}

TEST_F(AppDelegateTest, CancelledDictationStillTranscribingInsertsNothingAfterTheNextStarts) {
    std::promise<void> release;
    world->gates = {release.get_future().share()};
    world->outcomes = {std::string("first dictation"), std::string("second dictation")};
    recordAndStop("first.wav");
    // The engine is at work on it when Escape comes.
    ASSERT_TRUE(loop->runUntil([&] { return world->transcriptionsEntered == 1; }, 30s));
    EXPECT_EQ(state(), StatusState::transcribing);

    delegate->handleEscapeHotkey();
    EXPECT_EQ(state(), StatusState::none);
    EXPECT_TRUE(delegate->isCancelledOperation());

    // The next dictation begins while the cancelled one is still being transcribed.
    delegate->toggleRecording();
    EXPECT_EQ(state(), StatusState::recording);
    EXPECT_FALSE(delegate->isCancelledOperation());
    release.set_value();
    ASSERT_TRUE(loop->runUntil([&] { return world->transcriptions == 1; }, 30s)) << world->transcriptions.load();
    loop->spinFor(100ms);
    EXPECT_TRUE(world->insertedTexts().empty());
    EXPECT_EQ(state(), StatusState::recording);  // the older dictation does not move the indicator

    // Escape still acts on the running dictation.
    delegate->handleEscapeHotkey();
    EXPECT_EQ(state(), StatusState::none);
    EXPECT_FALSE(world->recording);
    world->finishStop(world->recordingFile("second.wav"));
    loop->spinFor(100ms);
    EXPECT_TRUE(world->insertedTexts().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "second.wav"));  // discarded
}

TEST_F(AppDelegateTest, CancelBeforeOrDuringPostProcessingInsertsNothing) {
    // Cancelled before the transcription is delivered: nothing more is shown or sent.
    std::vector<StatusState> seen;
    auto sub = delegate->statusIndicatorViewModel()->currentState.onChange([&](StatusState s) { seen.push_back(s); });
    world->outcomes = {std::string("some words here"), std::string("other words here")};
    recordAndStop("rec.wav");
    delegate->cancelOperation();
    loop->spinFor(150ms);
    EXPECT_EQ(world->completions.load(), 0);
    EXPECT_TRUE(world->insertedTexts().empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), StatusState::postProcessing), 0);
    EXPECT_EQ(state(), StatusState::none);

    // Cancelled while the completion request runs: the request ends, its text is dropped.
    std::promise<void> release;
    world->completionGate = release.get_future().share();
    recordAndStop("rec2.wav");
    ASSERT_TRUE(loop->runUntil([&] { return state() == StatusState::postProcessing; }));
    delegate->handleEscapeHotkey();
    EXPECT_EQ(state(), StatusState::none);
    release.set_value();
    ASSERT_TRUE(loop->runUntil([&] { return world->completions == 1; }));
    loop->spinFor(100ms);
    EXPECT_TRUE(world->insertedTexts().empty());
    EXPECT_EQ(state(), StatusState::none);
}

TEST_F(AppDelegateTest, EscapeWhileIdleChangesNothing) {
    delegate->handleEscapeHotkey();
    EXPECT_FALSE(delegate->isCancelledOperation());
    EXPECT_EQ(state(), StatusState::none);
}

TEST_F(AppDelegateTest, RecorderFailuresLeaveNoRecordingState) {
    delegate->setupApplication();
    world->failStart = true;
    delegate->toggleRecording();
    EXPECT_EQ(state(), StatusState::none);
    EXPECT_TRUE(world->logger->containsPrefix("Could not start recording: The microphone could not be opened."));

    world->failStart = false;
    delegate->toggleRecording();
    ASSERT_EQ(state(), StatusState::recording);
    delegate->toggleRecording();
    world->finishStop(std::unexpected(Error(test::RecorderStartFailure{})));
    EXPECT_EQ(state(), StatusState::none);
    EXPECT_EQ(world->transcriptions.load(), 0);
}

TEST_F(AppDelegateTest, StartChecksInOrder) {
    struct Case {
        const char* name;
        std::function<void(test::FakeAppEnvironment&)> change;
        int preloads;
        const char* expectedLog;
        std::optional<std::string> wizardMessage;
    } cases[] = {
        {"no language", [](auto& w) { w.preset.reset(); }, 0, nullptr,
         "You need to select a language before you can start dictating"},
        {"no model file", [](auto& w) { std::filesystem::remove(w.modelFile); }, 0, nullptr,
         "The AI Model is missing. Please reconfigure the language, and the Model will be downloaded automatically."},
        {"accessibility refused", [](auto& w) { w.accessibility = false; }, 1,
         "Accessibility permissions denied. Ignoring startRecording call.", std::nullopt},
        {"microphone refused", [](auto& w) { w.microphone = false; }, 1,
         "Microphone access denied. Ignoring startRecording call.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = std::make_unique<test::FakeAppEnvironment>(dir.path());
        c.change(*world);
        delegate = AppDelegate::make(world->environment());
        delegate->setupApplication();
        delegate->startRecording();
        loop->runUntilIdle();
        EXPECT_EQ(world->starts.load(), 0);
        EXPECT_EQ(world->preloads.load(), c.preloads);
        EXPECT_EQ(state(), StatusState::none);
        if (c.expectedLog) {
            EXPECT_TRUE(world->logger->containsPrefix(c.expectedLog));
        }
        if (c.wizardMessage) {
            ASSERT_TRUE(delegate->setupWizardViewModel());
            EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "model");
            EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), c.wizardMessage);
        }
        if (delegate->setupWindow) delegate->setupWindow->closeFromCode();
        loop->runUntilIdle();
    }
}

TEST_F(AppDelegateTest, FnFallbackIsReplacedByTheFirstStoredPreset) {
    world->hotkey.reset();
    delegate->setupApplication();
    loop->runUntilIdle();
    EXPECT_TRUE(world->hasHotkey(63, 0));
    EXPECT_TRUE(world->hasHotkey(53, 0));

    world->hotkey = HotkeyPreset(49, 0x80000);
    NotificationCenter::defaultCenter().post("recordingHotkeyDidChange", {}, {{"newPreset", *world->hotkey}});
    loop->runUntilIdle();
    EXPECT_FALSE(world->hasHotkey(63, 0));
    EXPECT_TRUE(world->hasHotkey(49, 0x80000));
    EXPECT_EQ(world->hotkeyCount(), 2u);
    // The recording hotkey is grabbed so that it types nothing; Escape is only listened to.
    EXPECT_TRUE(world->isGrabbed(49, 0x80000));
    EXPECT_FALSE(world->isGrabbed(53, 0));

    // Clearing the preset removes the old key and registers nothing in its place.
    const HotkeyPreset old = *world->hotkey;
    world->hotkey.reset();
    NotificationCenter::defaultCenter().post("recordingHotkeyDidChange", {}, {{"oldPreset", old}});
    loop->runUntilIdle();
    EXPECT_FALSE(world->hasHotkey(49, 0x80000));
    EXPECT_EQ(world->hotkeyCount(), 1u);
}

TEST_F(AppDelegateTest, SecondSetUpAfterLogoutReusesTheIndicatorAndObservers) {
    delegate->setupApplication();
    delegate->setupApplication();  // a second call in the same sign-in changes nothing
    loop->runUntilIdle();
    EXPECT_EQ(world->monitoringStarts.load(), 1);

    NotificationCenter::defaultCenter().post(NotificationName::userLoggedOut);
    loop->runUntilIdle();
    EXPECT_FALSE(delegate->isAppInitialized());
    EXPECT_EQ(world->hotkeyCount(), 0u);
    delegate->setupApplication();
    loop->runUntilIdle();
    EXPECT_EQ(world->indicatorsMade.load(), 1);

    const int before = world->hotkeyAdds;
    NotificationCenter::defaultCenter().post("recordingHotkeyDidChange");
    loop->runUntilIdle();
    EXPECT_EQ(world->hotkeyAdds - before, 1);  // one observer, one registration

    // The pressed hotkey reaches the delegate through the main queue.
    int teardownsBefore = world->teardowns;
    NotificationCenter::defaultCenter().post(NotificationName::userLoggedOut);
    loop->runUntilIdle();
    EXPECT_EQ(world->teardowns - teardownsBefore, 1);  // one logout observer
}

TEST_F(AppDelegateTest, LogoutDuringARecordingStopsItAndOpensSignIn) {
    delegate->setupApplication();
    delegate->toggleRecording();
    ASSERT_EQ(state(), StatusState::recording);

    NotificationCenter::defaultCenter().post(NotificationName::userLoggedOut, Error(APIError::noNetworkConnection()));
    loop->runUntilIdle();
    EXPECT_FALSE(world->recording);
    EXPECT_EQ(state(), StatusState::none);
    world->finishStop(world->recordingFile("during-logout.wav"));
    loop->spinFor(50ms);
    EXPECT_EQ(world->transcriptions.load(), 0);
    ASSERT_TRUE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "oauth");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(),
              std::optional<std::string>(Error(APIError::noNetworkConnection()).localizedDescription()));
}

TEST_F(AppDelegateTest, LogoutDuringTheCompletionRequestInsertsTheTranscription) {
    world->logoutDuringCompletion = true;
    world->outcomes = {std::string("hello world")};
    recordAndStop("rec.wav");
    ASSERT_TRUE(loop->runUntil([&] { return world->completions == 1 && !delegate->isAppInitialized(); }));
    ASSERT_TRUE(loop->runUntil([&] { return !world->insertedTexts().empty(); }));
    EXPECT_EQ(world->insertedTexts(), std::vector<std::string>{"hello world"});
    EXPECT_EQ(state(), StatusState::none);
    EXPECT_TRUE(world->logger->containsPrefix("Error processing completion: "));
    ASSERT_TRUE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "oauth");
}

TEST_F(AppDelegateTest, LogoutLeavesNothingRecordingAndTheIndicatorIdle) {
    struct Case {
        const char* name;
        bool startBeforeLogout;  // the hotkey's toggle is queued before the logout, else its begin is
    } cases[] = {
        // The toggle runs before the logout; the begin it queues comes after it.
        {"a start whose begin comes after the logout", true},
        // The begin runs before the logout; its "recording" state comes after it.
        {"a logout between the begin and its indicator update", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = std::make_unique<test::FakeAppEnvironment>(dir.path());
        delegate = AppDelegate::make(world->environment());
        delegate->setupApplication();
        loop->runUntilIdle();
        if (c.startBeforeLogout) {
            std::weak_ptr<AppDelegate> weak = delegate;
            DispatchQueue::main()->async([weak] {
                if (auto d = weak.lock()) d->toggleRecording();
            });
        } else {
            delegate->toggleRecording();  // queues the begin
        }
        NotificationCenter::defaultCenter().post(NotificationName::userLoggedOut);
        loop->runUntilIdle();
        EXPECT_FALSE(delegate->isAppInitialized());
        EXPECT_FALSE(world->recording);
        EXPECT_EQ(state(), StatusState::none);
        if (c.startBeforeLogout) {
            EXPECT_EQ(world->starts.load(), 0);
        } else {
            world->finishStop(world->recordingFile("discarded.wav"));
            loop->spinFor(50ms);
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "discarded.wav"));
            EXPECT_EQ(world->transcriptions.load(), 0);
        }
        // A press that still reaches the delegate afterwards records nothing either.
        const int starts = world->starts;
        delegate->toggleRecording();
        loop->runUntilIdle();
        EXPECT_EQ(world->starts.load(), starts);
        EXPECT_EQ(state(), StatusState::none);
        if (delegate->setupWindow) delegate->setupWindow->closeFromCode();
        loop->runUntilIdle();
    }
}

TEST_F(AppDelegateTest, FailedTranscriptionKeepsTheRecordingAndTellsTheUser) {
    struct Case {
        const char* name;
        std::function<void(test::FakeAppEnvironment&)> change;
        const char* failure;
    } cases[] = {
        {"the engine fails",
         [](auto& w) {
             w.outcomes = {TranscriptionOutcome(std::unexpected(TranscriptionError(TranscriptionError::failedToLoadModel)))};
         },
         "Failed to load model."},
        {"the language is removed before the transcription", [](auto& w) { w.preset.reset(); },
         "No model preset selected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "failed-recordings");
        world = std::make_unique<test::FakeAppEnvironment>(dir.path());
        auto env = world->environment();
        env.windows.makeStatusBar = [](std::weak_ptr<StatusBarActionDelegate> d) {
            return StatusBarController::make(std::move(d), nullptr, nullptr);
        };
        delegate = AppDelegate::make(env);
        delegate->setupApplication();
        delegate->toggleRecording();
        ASSERT_EQ(state(), StatusState::recording);
        delegate->toggleRecording();
        c.change(*world);
        world->finishStop(world->recordingFile("said.wav"));
        ASSERT_TRUE(loop->runUntil([&] {
            return state() == StatusState::none && delegate->statusBarController()->lastNotification();
        }));
        EXPECT_TRUE(world->insertedTexts().empty());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "said.wav"));
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(world->failedFolder)) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        std::ifstream in(kept[0]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFF");  // the recording itself

        const auto& notice = *delegate->statusBarController()->lastNotification();
        EXPECT_EQ(notice.title, "Transcription failed");
        EXPECT_EQ(notice.message, std::string(c.failure) + " The recording was kept at " + kept[0].string() + ".");
        EXPECT_TRUE(world->logger->containsPrefix("Recording of the failed transcription kept at: " + kept[0].string()));
    }
}

TEST_F(AppDelegateTest, SplashWaitsForTheMinimumAndALogoutAskingCheck) {
    world->signedIn = true;
    world->startAsksLogout = true;
    world->microphone = true;
    world->accessibility = false;
    delegate->showSplashAndCheckAppStart();
    loop->runFor(1900ms);
    EXPECT_TRUE(world->splashUp);
    EXPECT_FALSE(delegate->setupWizardViewModel());
    loop->runFor(200ms);
    ASSERT_TRUE(loop->runUntil([&] { return !world->splashUp; }));
    loop->runUntilIdle();
    EXPECT_EQ(world->logouts.load(), 1);
    EXPECT_FALSE(delegate->isAppInitialized());
    ASSERT_TRUE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "oauth");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), std::optional<std::string>("Your session has expired."));
}

TEST_F(AppDelegateTest, SignedInWithEverythingRunsTheSetUpAndOpensNoWizard) {
    delegate->showSplashAndCheckAppStart();
    loop->runFor(2100ms);
    ASSERT_TRUE(loop->runUntil([&] { return delegate->isAppInitialized(); }));
    EXPECT_FALSE(delegate->setupWindow);
    EXPECT_TRUE(world->hasHotkey(49, 0x80000));
}

TEST_F(AppDelegateTest, WindowsSwitchThePolicyAndClearTheirSlots) {
    delegate->showPreferences(0, false);
    delegate->showHelp();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
    auto* help = delegate->helpWindowController.get();
    delegate->showHelp();
    EXPECT_EQ(delegate->helpWindowController.get(), help);  // reused

    delegate->preferencesWindowController->close();
    EXPECT_FALSE(delegate->preferencesWindowController);
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
    delegate->showFeedback();
    delegate->helpWindowController->close();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::accessory);  // feedback does not count

    delegate->showPreferences(0, false);
    delegate->feedbackWindowController->close();
    EXPECT_TRUE(delegate->feedbackWindowController);  // cleared on the next turn
    loop->runUntilIdle();
    EXPECT_FALSE(delegate->feedbackWindowController);
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
}

TEST_F(AppDelegateTest, PreferencesReuseSelectsTheTab) {
    delegate->showPreferences(2, false);
    auto model = delegate->preferencesWindowController->preferencesViewModel();
    EXPECT_EQ(model->selectedTab.get(), 2);
    delegate->showPreferences(1, true);
    EXPECT_EQ(delegate->preferencesWindowController->preferencesViewModel(), model);
    EXPECT_EQ(model->selectedTab.get(), 1);
    EXPECT_TRUE(model->isAddingPreset.get());
    delegate->showPreferences(3, false);  // only the languages tab touches the adding flag
    EXPECT_TRUE(model->isAddingPreset.get());
    delegate->showPreferences(7, false);
    EXPECT_EQ(model->selectedTab.get(), 0);
    delegate->preferencesWindowController->close();
}

TEST_F(AppDelegateTest, SetupWindowIsReusedAndItsCloseFollowsThePolicyRule) {
    world->signedIn = false;
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWindow);
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "welcome");
    EXPECT_FALSE(delegate->setupWindow->isCloseButtonEnabled());
    delegate->presentSetupWindow(std::string("hotkey"), std::string("message"));
    auto* window = delegate->setupWindow.get();
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    EXPECT_EQ(delegate->setupWindow.get(), window);
    EXPECT_EQ(delegate->setupWizardViewModel()->currentStepKey.get(), "hotkey");
    EXPECT_EQ(delegate->setupWizardViewModel()->errorMessage.get(), std::nullopt);

    delegate->showHelp();
    delegate->setupWindow->closeFromCode();
    EXPECT_FALSE(delegate->setupWindow);
    EXPECT_FALSE(delegate->setupWizardViewModel());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);
    delegate->helpWindowController->close();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::accessory);
}

// The wizard must stay on screen when a sign-in enables its close button, and the Setup item
// must bring back a window that was hidden.
TEST_F(AppDelegateTest, SetupWindowStaysVisibleThroughASignInAndComesBackWhenHidden) {
    world->signedIn = false;
    delegate->showSetupWizard(std::string("oauth"), std::nullopt);
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWindow);
    EXPECT_TRUE(delegate->setupWindow->isVisible());
    EXPECT_FALSE(delegate->setupWindow->isCloseButtonEnabled());

    world->signedIn = true;
    NotificationCenter::defaultCenter().post(NotificationName::authenticationSucceeded);
    loop->runUntilIdle();
    EXPECT_TRUE(delegate->isAppInitialized());
    ASSERT_TRUE(delegate->setupWindow);
    EXPECT_TRUE(delegate->setupWindow->isCloseButtonEnabled());
    EXPECT_TRUE(delegate->setupWindow->isVisible());

    delegate->setupWindow->hide();
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    EXPECT_TRUE(delegate->setupWindow->isVisible());
    delegate->setupWindow->closeFromCode();
}

// A second start without a callback brings the wizard back when the setup is incomplete (after
// Remove Account, say) and shows nothing new when it is complete.
TEST_F(AppDelegateTest, ReopenShowsTheWizardOnlyWhileTheSetupIsIncomplete) {
    delegate->handleReopen();  // before the routing: the routing decides
    loop->runUntilIdle();
    EXPECT_FALSE(delegate->setupWindow);

    delegate->routeAfterSplash();
    loop->runUntilIdle();
    ASSERT_FALSE(delegate->setupWindow);
    delegate->handleReopen();
    loop->runUntilIdle();
    EXPECT_FALSE(delegate->setupWindow);

    world->signedIn = false;
    world->hotkey.reset();
    world->preset.reset();
    delegate->handleReopen();
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWindow);
    EXPECT_TRUE(delegate->setupWindow->isVisible());
    delegate->setupWindow->hide();
    delegate->handleReopen();
    loop->runUntilIdle();
    EXPECT_TRUE(delegate->setupWindow->isVisible());
    delegate->setupWindow->closeFromCode();
}

// Log Out closes Preferences and opens the wizard at the sign-in step. The new window is mapped
// once: asked to the front while the window manager has yet to map it, it is not withdrawn and
// mapped again, which a window manager still busy with the withdrawal answered by dropping the
// window (unmapped and unmanaged, while the program took it for shown). Once on screen, asking
// again leaves it mapped too, and the window has the keyboard.
TEST_F(AppDelegateTest, TheWizardAfterLogoutIsMappedOnceAndNeverWithdrawn) {
    ZD_REQUIRE_SERVICE(test::hasDisplay() && QGuiApplication::platformName() == "xcb", "X display");
    const RootWatch watch;
    Display* const x = watch.x;
    ASSERT_NE(x, nullptr);

    delegate->setupApplication();
    delegate->showPreferences(PreferencesTab::account, false);
    ASSERT_TRUE(qtUntil([&] { return delegate->preferencesWindowController->window()->windowHandle()->isExposed(); }));
    world->signedIn = false;
    NotificationCenter::defaultCenter().post(NotificationName::userLoggedOut);
    loop->runUntilIdle();
    ASSERT_TRUE(delegate->setupWindow);
    EXPECT_FALSE(delegate->preferencesWindowController);
    const auto window = static_cast<Window>(delegate->setupWindow->winId());
    ASSERT_TRUE(qtUntil([&] { return delegate->setupWindow->windowHandle()->isExposed(); }));
    delegate->showSetupWizard(std::nullopt, std::nullopt);
    loop->runUntilIdle();
    qtUntil([] { return false; }, 20);  // what the second request sent reaches the server

    EXPECT_EQ(withdrawalsOf(x, window), 0);
    EXPECT_TRUE(isViewable(x, window));
    // And it has the keyboard, for the sign-in buttons.
    EXPECT_TRUE(qtUntil([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus == window;
    }));
    delegate->setupWindow->closeFromCode();
}

// Feedback may stay open while the wizard, Preferences and Help open and close around it, and the
// activation policy takes its task-bar entry away when the last of those closes and gives it back
// when one opens again. The window stays mapped meanwhile, whatever the order of closing: it is
// never withdrawn and mapped again, which the user saw as the window vanishing and coming back and
// which a window manager that had yet to carry out its map answered by dropping it for good. Its
// type on the X server follows the policy all the same.
TEST_F(AppDelegateTest, AnOpenFeedbackWindowStaysMappedWhileTheOtherWindowsComeAndGo) {
    ZD_REQUIRE_SERVICE(test::hasDisplay() && QGuiApplication::platformName() == "xcb", "X display");
    const RootWatch watch;
    Display* const x = watch.x;
    ASSERT_NE(x, nullptr);
    auto exposed = [](QWidget* w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); };

    world->signedIn = false;
    delegate->showFeedback();
    HostedWindow* feedback = delegate->feedbackWindowController->window();
    ASSERT_TRUE(qtUntil([&] { return exposed(feedback); }));
    const auto window = static_cast<Window>(feedback->winId());
    auto windowType = [&] {
        std::string name;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM, &type, &format,
                           &count, &after, &data);
        if (data && count == 1) {
            char* atomName = XGetAtomName(x, *reinterpret_cast<Atom*>(data));
            name = atomName;
            XFree(atomName);
        }
        if (data) XFree(data);
        return name;
    };
    auto typeBecomes = [&](const std::string& wanted) { return qtUntil([&] { return windowType() == wanted; }); };
    EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_NORMAL"));

    auto closeWizard = [&] { delegate->setupWindow->closeFromCode(); };
    auto closePreferences = [&] { delegate->preferencesWindowController->close(); };
    auto closeHelp = [&] { delegate->helpWindowController->close(); };
    const struct {
        const char* name;
        std::vector<std::function<void()>> closing;
    } orders[] = {
        {"wizard, Preferences, Help", {closeWizard, closePreferences, closeHelp}},
        {"Help, wizard, Preferences", {closeHelp, closeWizard, closePreferences}},
        {"Preferences, Help, wizard", {closePreferences, closeHelp, closeWizard}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        // From the tray while the wizard is open.
        delegate->showSetupWizard(std::nullopt, std::nullopt);
        loop->runUntilIdle();
        delegate->showPreferences(PreferencesTab::general, false);
        delegate->showHelp();
        ASSERT_TRUE(qtUntil([&] {
            return exposed(delegate->setupWindow.get()) && exposed(delegate->preferencesWindowController->window()) &&
                   exposed(delegate->helpWindowController->window());
        }));
        EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_NORMAL"));
        for (const auto& close : order.closing) {
            close();
            loop->runUntilIdle();
        }
        EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::accessory);
        EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_UTILITY"));
    }
    delegate->showFeedback();  // asked for once more: it comes to the front with its entry back
    EXPECT_EQ(delegate->feedbackWindowController->window(), feedback);
    EXPECT_TRUE(typeBecomes("_NET_WM_WINDOW_TYPE_NORMAL"));
    qtUntil([] { return false; }, 20);  // what the last requests sent reaches the server

    EXPECT_EQ(withdrawalsOf(x, window), 0);
    EXPECT_TRUE(isViewable(x, window));
    EXPECT_TRUE(feedback->isVisible());
    delegate->feedbackWindowController->close();
    loop->runUntilIdle();
}

// A window the user minimised comes back when the tray asks for it again.
TEST_F(AppDelegateTest, TheTrayBringsBackAMinimisedWindow) {
    ZD_REQUIRE_SERVICE(test::hasDisplay() && QGuiApplication::platformName() == "xcb", "X display");
    const struct {
        const char* name;
        std::function<void()> ask;
        std::function<HostedWindow*()> window;
    } windows[] = {
        {"Give Feedback", [&] { delegate->showFeedback(); }, [&] { return delegate->feedbackWindowController->window(); }},
        {"Help", [&] { delegate->showHelp(); }, [&] { return delegate->helpWindowController->window(); }},
        {"Preferences", [&] { delegate->showPreferences(PreferencesTab::sound, false); },
         [&] { return delegate->preferencesWindowController->window(); }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        w.ask();
        HostedWindow* window = w.window();
        ASSERT_TRUE(qtUntil([&] { return window->windowHandle()->isExposed(); }));
        window->showMinimized();
        // A window manager takes the window off the screen; without one it only says it is minimised.
        const char* wm = std::getenv("ZD_WINDOW_MANAGER");
        if (wm && *wm) {
            ASSERT_TRUE(qtUntil([&] { return !window->windowHandle()->isExposed(); }));
        }
        w.ask();
        EXPECT_EQ(w.window(), window);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(qtUntil([&] { return window->windowHandle()->isExposed(); }));
    }
    delegate->preferencesWindowController->close();
    delegate->helpWindowController->close();
    delegate->feedbackWindowController->close();
    loop->runUntilIdle();
}

}  // namespace
}  // namespace zd
