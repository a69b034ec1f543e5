#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/completer.h"
#include "dictation/dictation_controller.h"
#include "dictation/dictation_indicator.h"
#include "dictation/dictation_notifier.h"
#include "dictation/dictation_permissions.h"
#include "dictation/dictation_presets.h"
#include "dictation/dictation_recorder.h"
#include "dictation/failed_recordings.h"
#include "dictation/hotkey_registry.h"
#include "dictation/text_inserter.h"
#include "dictation/transcriber.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "runtime/task_queue.h"
#include "runtime/event_bus.h"
#include "service/api_error.h"
#include "service/service_events.h"
#include "support/fake_logger.h"

// Header-only: the support library sits below the layers whose interfaces this fake implements.
namespace zd::test {

// What the fake recorder's start fails with when the test asks it to.
struct RecorderStartFailure {
    std::string userMessage() const { return "The microphone could not be opened"; }
    std::string plainDescription() const { return "RecorderStartFailure"; }
    bool operator==(const RecorderStartFailure&) const = default;
};

// The failed-recordings folder of the machine, whose transcript writes the test can make fail (a
// full disk, a folder made read-only): the recording is still kept, without its text.
class ScriptedKeptRecordings : public KeptRecordings {
public:
    explicit ScriptedKeptRecordings(FailedRecordings& real) : real_(real) {}
    std::atomic<bool> failTranscriptWrites{false};

    const std::filesystem::path& folder() const override { return real_.folder(); }
    std::expected<std::filesystem::path, std::string> keep(const std::filesystem::path& recording,
                                                           const std::string& transcript) override {
        // The folder's own keep writes the transcript after the move; here that write fails.
        return real_.keep(recording, failTranscriptWrites ? std::string() : transcript);
    }
    std::expected<void, std::string> writeTranscript(const std::filesystem::path& recording,
                                                     const std::string& transcript) override {
        if (failTranscriptWrites) return std::unexpected(std::string("No space left on device"));
        return real_.writeTranscript(recording, transcript);
    }
    std::filesystem::path transcriptBeside(const std::filesystem::path& recording) override {
        return real_.transcriptBeside(recording);
    }
    void removeTranscript(const std::filesystem::path& recording) override { real_.removeTranscript(recording); }
    void prune() override { real_.prune(); }
    std::vector<std::filesystem::path> unfinishedToTell() override { return real_.unfinishedToTell(); }
    void markTold(const std::vector<std::filesystem::path>& kept) override { real_.markTold(kept); }
    void noteInterrupted(const std::vector<std::filesystem::path>& kept) override { real_.noteInterrupted(kept); }
    std::vector<std::filesystem::path> takeInterrupted() override { return real_.takeInterrupted(); }

private:
    FailedRecordings& real_;
};

// The dictation road's machine, scripted: every interface the dictation controller and its
// hotkeys use, either inert or recording what it was asked. A user with a language, its model
// file, both permissions and a recording hotkey; a recorder whose stop the test finishes; a
// transcription engine that answers from a queue of outcomes (optionally held back by gates); a
// completion that answers "[text]" (or fails, or waits for a gate); an insertion, an indicator
// and a notifier that only record.
class FakeDictationMachine : public DictationRecorder,
                             public DictationPermissions,
                             public DictationPresets,
                             public Transcriber,
                             public Completer,
                             public TextInserter,
                             public DictationIndicator,
                             public DictationNotifier,
                             public HotkeyRegistry {
public:
    // Keeps its model file and recordings in `dir`, made when missing.
    explicit FakeDictationMachine(const std::filesystem::path& dir)
        : failedFolder(dir / "failed-recordings"), failedRecordings(failedFolder), dir_(dir) {
        std::filesystem::create_directories(dir);
        modelFile = dir / "ggml-base.bin";
        std::ofstream(modelFile) << "model";
    }

    DictationRoad road() { return {*this, *this, *this, *this, *this, *this, keptRecordings, *logger}; }
    DictationController::Collaborators collaborators() { return {road(), *this, *this}; }

    // DictationRecorder
    bool isRecording() const override { return recording; }
    bool soundArrived() const override { return sound; }
    std::expected<Started, Error> startRecording() override {
        if (failStart) return std::unexpected(Error(RecorderStartFailure{}));
        recording = true;
        ++starts;
        return Started{startNotice};
    }
    // The controller's handler of what a start learns after it returned; the test calls it.
    void setStartFollowUpHandler(StartFollowUpHandler handler) override { startFollowUp = std::move(handler); }
    StartFollowUpHandler startFollowUp;
    void stopRecording(StopCompletion completion) override {
        recording = false;
        const int n = ++stops;
        if (stopTakes) {
            // The recorder finishes by itself after a while of the main loop's clock.
            const auto file = recordingFile("stop-" + std::to_string(n) + ".wav");
            TaskQueue::mainLoop()->postAfter(*stopTakes, [completion = std::move(completion), file] {
                completion(Recorded{file, std::nullopt});
            });
            return;
        }
        std::lock_guard lock(mutex_);
        stopCompletions_.push_back(std::move(completion));
    }
    void setLevelHandlers(std::function<void(float)> level,
                          std::function<void(const std::vector<float>&)> spectrum) override {
        levelHandler = std::move(level);
        spectrumHandler = std::move(spectrum);
    }
    void preWarmAudioEngine() override { ++preWarms; }

    // DictationPermissions
    bool hasAccessibility() override { return accessibility; }
    bool hasMicrophone() override { return microphone; }
    bool checkAndPromptAccessibility() override { return accessibility; }
    void checkAndPromptMicrophone(std::function<void(bool)> done) override { done(microphone); }

    // DictationPresets
    std::optional<ModelPreset> selectedPreset() override {
        std::lock_guard lock(mutex_);
        ++presetReads;
        return preset;
    }
    std::vector<ModelPreset> modelPresets() override {
        std::lock_guard lock(mutex_);
        return preset ? std::vector<ModelPreset>{*preset} : std::vector<ModelPreset>{};
    }
    void setSelectedPreset(const ModelPreset& p) override {
        std::lock_guard lock(mutex_);
        preset = p;
    }
    std::filesystem::path modelLocation(const ModelPreset& p) override { return dir_ / p.model().file(); }

    // Transcriber
    void preloadModel(const std::string&) override { ++preloads; }
    TranscriptionOutcome transcribe(const std::string&, const std::string&, const std::optional<std::string>& language,
                                    const StopRequest& stop) override {
        ++transcriptionsEntered;
        {
            std::lock_guard lock(mutex_);
            transcribedLanguages.push_back(language.value_or(""));
        }
        std::shared_future<void> gate;
        TranscriptionOutcome outcome = std::string();
        {
            std::lock_guard lock(mutex_);
            if (!outcomes.empty()) {
                outcome = outcomes.front();
                outcomes.pop_front();
            }
            if (!gates.empty()) {
                gate = gates.front();
                gates.pop_front();
            }
        }
        // A held transcription runs until its gate opens, or until it is asked to stop, as the
        // engine does between its steps.
        if (gate.valid()) {
            while (gate.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                if (stop && stop()) {
                    ++transcriptionsStopped;
                    return std::unexpected(TranscriptionError(TranscriptionError::stopped));
                }
            }
        }
        ++transcriptions;
        return outcome;
    }
    bool waitUntilIdle(std::chrono::milliseconds) override { return true; }
    double audioDuration(const std::string&) override { return 1.0; }

    // Completer
    std::expected<std::string, Error> complete(const TranscriptionResult& r, const std::string& languageCode) override {
        if (completionGate.valid()) completionGate.wait();
        {
            std::lock_guard lock(mutex_);
            completedLanguages.push_back(languageCode);
        }
        ++completions;
        if (logoutDuringCompletion) {
            // A token refresh answered 401: the logout is posted before the request fails.
            bus->post(ServiceEvents::userLoggedOut, Error(APIError::authenticationFailed()));
            return std::unexpected(Error(APIError::authenticationFailed()));
        }
        if (failCompletion) return std::unexpected(Error(APIError::noNetworkConnection()));
        if (completionError) return std::unexpected(*completionError);
        if (answer) return *answer;
        return "[" + r.transcription() + "]";
    }

    // TextInserter
    void insertText(const std::string& text, std::function<void(Outcome)> done) override {
        {
            std::lock_guard lock(mutex_);
            inserted_.push_back(text);
            if (holdInsertions) {
                heldInsertions_.push_back(std::move(done));
                return;
            }
        }
        done(insertionOutcome);
    }
    // Ends the insertions held so far (main thread).
    void finishInsertions() {
        std::vector<std::function<void(Outcome)>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(heldInsertions_);
        }
        for (auto& done : held) done(insertionOutcome);
    }

    // DictationIndicator
    void showRecording(bool isRecording) override { trayRecording = isRecording; }
    void showState(StatusState state) override {
        state_ = state;
        states.push_back(state);
    }
    StatusState state() const override { return state_; }
    void showWaitingForService() override { ++waitingForServiceShown; }
    void showWaitingForMicrophone() override { ++waitingForMicrophoneShown; }
    void showModelSetup(const std::string& message) override { modelSetupMessage = message; }

    // DictationNotifier
    void notify(const Notice& notice) override { notices.push_back(notice); }

    // HotkeyRegistry
    void startHotkeyMonitoring() override { ++monitoringStarts; }
    void addHotKey(std::uint16_t code, std::uint64_t mods, std::function<void()> onPress) override {
        std::lock_guard lock(mutex_);
        hotkeys_[{code, mods}] = std::move(onPress);
        ++hotkeyAdds;
    }
    void removeHotKey(std::uint16_t code, std::uint64_t mods) override {
        std::lock_guard lock(mutex_);
        hotkeys_.erase({code, mods});
    }
    void grabHotKey(std::uint16_t code, std::uint64_t mods) override {
        std::lock_guard lock(mutex_);
        grabbed_.insert({code, mods});
    }
    void ungrabHotKey(std::uint16_t code, std::uint64_t mods) override {
        std::lock_guard lock(mutex_);
        grabbed_.erase({code, mods});
    }
    bool listensOnlyToGrabbedKeys() override { return onlyGrabbedKeys; }
    void teardownHotkeys() override {
        std::lock_guard lock(mutex_);
        hotkeys_.clear();
        ++teardowns;
    }
    std::optional<HotkeyPreset> recordingHotkeyPreset() override { return hotkey; }

    // A converted recording, as the recorder hands it back.
    std::filesystem::path recordingFile(const std::string& name) {
        auto path = dir_ / name;
        std::ofstream(path) << "RIFF";
        return path;
    }
    std::size_t pendingStops() {
        std::lock_guard lock(mutex_);
        return stopCompletions_.size();
    }
    // Finishes the oldest pending stop, as the recorder's thread does.
    void finishStop(StopResult result) {
        StopCompletion completion;
        {
            std::lock_guard lock(mutex_);
            ASSERT_FALSE(stopCompletions_.empty());
            completion = std::move(stopCompletions_.front());
            stopCompletions_.erase(stopCompletions_.begin());
        }
        std::thread([completion, result] { completion(result); }).join();
    }
    void finishStop(const std::filesystem::path& file) { finishStop(StopResult(Recorded{file, std::nullopt})); }
    std::vector<std::string> insertedTexts() {
        std::lock_guard lock(mutex_);
        return inserted_;
    }
    // Presses a registered hotkey as the hotkey thread does.
    void press(std::uint16_t code, std::uint64_t mods) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            auto it = hotkeys_.find({code, mods});
            ASSERT_NE(it, hotkeys_.end());
            callback = it->second;
        }
        callback();
    }
    bool hasHotkey(std::uint16_t code, std::uint64_t mods) {
        std::lock_guard lock(mutex_);
        return hotkeys_.contains({code, mods});
    }
    std::size_t hotkeyCount() {
        std::lock_guard lock(mutex_);
        return hotkeys_.size();
    }
    bool isGrabbed(std::uint16_t code, std::uint64_t mods) {
        std::lock_guard lock(mutex_);
        return grabbed_.contains({code, mods});
    }

    std::filesystem::path modelFile, failedFolder;
    FailedRecordings failedRecordings;
    ScriptedKeptRecordings keptRecordings{failedRecordings};
    std::optional<ModelPreset> preset = ModelPreset(
        "p1", Model("base", "multi", 1, false, "ggml-base.bin", "00", 1), Language("en", "English"));
    std::optional<HotkeyPreset> hotkey = HotkeyPreset(49, 0x80000);
    bool onlyGrabbedKeys = false;
    bool accessibility = true, microphone = true, failStart = false, failCompletion = false,
         logoutDuringCompletion = false;
    std::optional<std::string> answer, startNotice;
    std::optional<Error> completionError;  // what every completion fails with
    // When set, every stop hands back a new recording this long after it was asked for.
    std::optional<std::chrono::milliseconds> stopTakes;
    Outcome insertionOutcome = Outcome::inserted();
    std::atomic<bool> recording{false};
    std::atomic<int> transcriptionsStopped{0}, presetReads{0};
    bool holdInsertions = false;  // insertions end only with finishInsertions()
    std::vector<std::string> transcribedLanguages, completedLanguages;  // guarded by the machine's lock
    std::atomic<int> transcriptionsEntered{0}, starts{0}, stops{0}, preloads{0}, transcriptions{0}, completions{0},
        teardowns{0}, monitoringStarts{0}, hotkeyAdds{0}, preWarms{0};
    std::deque<TranscriptionOutcome> outcomes;
    std::deque<std::shared_future<void>> gates;
    std::shared_future<void> completionGate;
    // What the set-up gave the recorder for its tap thread.
    std::function<void(float)> levelHandler;
    std::function<void(const std::vector<float>&)> spectrumHandler;
    // What the user was shown (main thread).
    bool trayRecording = false;
    std::vector<StatusState> states;
    int waitingForServiceShown = 0;  // times the indicator was told the service is awaited
    int waitingForMicrophoneShown = 0;  // times the indicator was told the microphone is awaited
    std::atomic<bool> sound{true};  // whether the microphone delivered sound since the last start
    std::optional<std::string> modelSetupMessage;
    std::vector<Notice> notices;
    std::shared_ptr<FakeLogger> logger = std::make_shared<FakeLogger>();
    // Where the machine's services announce (a forced logout).
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();

private:
    std::filesystem::path dir_;
    StatusState state_ = StatusState::none;
    std::mutex mutex_;
    std::map<std::pair<std::uint16_t, std::uint64_t>, std::function<void()>> hotkeys_;
    std::set<std::pair<std::uint16_t, std::uint64_t>> grabbed_;  // by the recording hotkey
    std::vector<StopCompletion> stopCompletions_;
    std::vector<std::string> inserted_;
    std::vector<std::function<void(Outcome)>> heldInsertions_;
};

}  // namespace zd::test
