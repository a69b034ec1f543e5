#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/language.h"
#include "foundation/model.h"
#include "platform/user_defaults.h"
#include "runtime/notification_center.h"
#include "service/api_error.h"
#include "service/service_notifications.h"
#include "shell/app_delegate.h"
#include "shell/status_indicator_window_controller.h"
#include "support/fake_logger.h"
#include "viewmodels/status_indicator_view_model.h"

// Header-only: the support library sits below the application layer this fake is made for.
namespace zd::test {

// What the fake recorder's start fails with when the test asks it to.
struct RecorderStartFailure {
    std::string localizedDescription() const { return "The microphone could not be opened."; }
    std::string plainDescription() const { return "RecorderStartFailure"; }
    bool operator==(const RecorderStartFailure&) const = default;
};

// The application delegate's machine, scripted: every collaborator of AppDelegate::Environment is
// set, either inert or recording what it was asked. A signed-in user with a language, its model
// file, both permissions and a recording hotkey; a recorder whose stop the test finishes; a
// transcription engine that answers from a queue of outcomes (optionally held back by a gate); a
// completion service and an insertion that only record. No tray, no splash window and no network
// monitor answer: a test that wants one sets that field of environment()'s result itself.
class FakeAppEnvironment {
public:
    // Keeps its model file, settings and recordings in `dir`, made when missing.
    explicit FakeAppEnvironment(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir);
        modelFile = dir / "ggml-base.bin";
        failedFolder = dir / "failed-recordings";
        std::ofstream(modelFile) << "model";
    }

    AppDelegate::Environment environment() {
        AppDelegate::Environment env;
        auto& hotkeys = env.hotkeys;
        hotkeys.startHotkeyMonitoring = [this] { ++monitoringStarts; };
        hotkeys.addHotKey = [this](std::uint16_t code, std::uint64_t mods, std::function<void()> cb) {
            std::lock_guard lock(mutex_);
            hotkeys_[{code, mods}] = std::move(cb);
            ++hotkeyAdds;
        };
        hotkeys.removeHotKey = [this](std::uint16_t code, std::uint64_t mods) {
            std::lock_guard lock(mutex_);
            hotkeys_.erase({code, mods});
        };
        hotkeys.grabHotKey = [this](std::uint16_t code, std::uint64_t mods) {
            std::lock_guard lock(mutex_);
            grabbed_.insert({code, mods});
        };
        hotkeys.teardownHotkeys = [this] {
            std::lock_guard lock(mutex_);
            hotkeys_.clear();
            ++teardowns;
        };
        hotkeys.recordingHotkeyPreset = [this] { return hotkey; };

        auto& permissions = env.permissions;
        permissions.hasAccessibility = [this] { return accessibility; };
        permissions.hasMicrophone = [this] { return microphone; };
        permissions.checkAndPromptAccessibility = [this] { return accessibility; };
        permissions.checkAndPromptMicrophone = [this](std::function<void(bool)> done) { done(microphone); };

        auto& recorder = env.recorder;
        recorder.isRecording = [this] { return recording.load(); };
        recorder.startRecorder = [this]() -> std::expected<void, Error> {
            if (failStart) return std::unexpected(Error(RecorderStartFailure{}));
            recording = true;
            ++starts;
            return {};
        };
        recorder.stopRecorder = [this](auto completion) {
            recording = false;
            std::lock_guard lock(mutex_);
            stopCompletions_.push_back(std::move(completion));
        };
        recorder.setLevelHandlers = [this](auto level, auto spectrum) {
            levelHandler = std::move(level);
            spectrumHandler = std::move(spectrum);
        };
        recorder.preWarmAudioEngine = [] {};
        recorder.failedRecordingsFolder = failedFolder;

        auto& engine = env.engine;
        engine.selectedPreset = [this] { return preset; };
        engine.modelPresets = [this] { return preset ? std::vector<ModelPreset>{*preset} : std::vector<ModelPreset>{}; };
        engine.setSelectedPreset = [this](const ModelPreset& p) { preset = p; };
        engine.modelLocation = [this](const ModelPreset& p) { return dir_ / p.model().file(); };
        engine.preloadModel = [this](const std::string&) { ++preloads; };
        engine.transcribe = [this](const std::string&, const std::string&, const std::optional<std::string>&) {
            ++transcriptionsEntered;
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
            if (gate.valid()) gate.wait();
            ++transcriptions;
            return outcome;
        };
        engine.complete = [this](const TranscriptionResult& r) -> std::expected<std::string, Error> {
            if (completionGate.valid()) completionGate.wait();
            ++completions;
            if (logoutDuringCompletion) {
                // A token refresh answered 401: the logout is posted before the request fails.
                NotificationCenter::defaultCenter().post(NotificationName::userLoggedOut,
                                                         Error(APIError::authenticationFailed()));
                return std::unexpected(Error(APIError::authenticationFailed()));
            }
            if (failCompletion) return std::unexpected(Error(APIError::noNetworkConnection()));
            if (answer) return *answer;
            return "[" + r.transcription() + "]";
        };
        engine.insertText = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            inserted_.push_back(text);
        };

        auto& account = env.account;
        account.hasRefreshToken = [this] { return signedIn; };
        account.isFullyAuthenticated = [this] { return signedIn; };
        account.logout = [this](std::optional<Error>) -> std::expected<void, Error> {
            ++logouts;
            signedIn = false;
            return {};
        };
        account.handleAppStart = [this](std::function<void(AppStartResult)> done) {
            done(AppStartResult(!startAsksLogout, std::nullopt, startAsksLogout));
        };
        account.enableLaunchAtLogin = [] { return std::expected<void, Error>{}; };
        account.executeWhenNetworkInitialized = [](std::function<void(bool)>) {};  // never answers
        account.makeUpdater = [] { return std::shared_ptr<AppUpdater>(); };
        account.terminate = [] {};

        auto& windows = env.windows;
        windows.statusIndicatorViewModel = std::make_shared<StatusIndicatorViewModel>();
        windows.makeIndicator = [this](std::shared_ptr<StatusIndicatorViewModel> vm) {
            ++indicatorsMade;
            return std::make_shared<StatusIndicatorWindowController>(std::move(vm), nullptr);
        };
        windows.showSplash = [this] { splashUp = true; };
        windows.closeSplash = [this] { splashUp = false; };

        env.userDefaults = std::make_shared<UserDefaults>(dir_, "defaults");
        env.logger = logger;
        return env;
    }

    // A converted recording, as the recorder hands it back.
    std::filesystem::path recordingFile(const std::string& name) {
        auto path = dir_ / name;
        std::ofstream(path) << "RIFF";
        return path;
    }
    // Finishes the oldest pending stop with a file (or a failure), as the recorder's thread does.
    void finishStop(std::expected<std::filesystem::path, Error> result) {
        std::function<void(std::expected<std::filesystem::path, Error>)> completion;
        {
            std::lock_guard lock(mutex_);
            ASSERT_FALSE(stopCompletions_.empty());
            completion = std::move(stopCompletions_.front());
            stopCompletions_.erase(stopCompletions_.begin());
        }
        std::thread([completion, result] { completion(result); }).join();
    }
    std::vector<std::string> insertedTexts() {
        std::lock_guard lock(mutex_);
        return inserted_;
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
    std::optional<ModelPreset> preset = ModelPreset(
        "p1", Model("base", "multi", 1, false, "ggml-base.bin", "00", 1), Language("en", "English"));
    std::optional<HotkeyPreset> hotkey = HotkeyPreset(49, 0x80000);
    bool accessibility = true, microphone = true, signedIn = true, failStart = false, failCompletion = false,
         logoutDuringCompletion = false;
    std::optional<std::string> answer;
    bool startAsksLogout = false, splashUp = false;
    std::atomic<bool> recording{false};
    std::atomic<int> transcriptionsEntered{0}, starts{0}, preloads{0}, transcriptions{0}, completions{0}, logouts{0},
        teardowns{0}, monitoringStarts{0}, hotkeyAdds{0}, indicatorsMade{0};
    std::deque<TranscriptionOutcome> outcomes;
    // What the set-up gave the recorder for its tap thread.
    std::function<void(float)> levelHandler;
    std::function<void(const std::vector<float>&)> spectrumHandler;
    std::deque<std::shared_future<void>> gates;
    std::shared_future<void> completionGate;
    std::shared_ptr<FakeLogger> logger = std::make_shared<FakeLogger>();

private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    std::map<std::pair<std::uint16_t, std::uint64_t>, std::function<void()>> hotkeys_;
    std::set<std::pair<std::uint16_t, std::uint64_t>> grabbed_;  // by the recording hotkey
    std::vector<std::function<void(std::expected<std::filesystem::path, Error>)>> stopCompletions_;
    std::vector<std::string> inserted_;
};

}  // namespace zd::test
