#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/whisper_wrapper.h"
#include "foundation/logger_protocol.h"
#include "foundation/hotkey_preset.h"
#include "foundation/model_preset.h"
#include "foundation/transcription_result.h"
#include "runtime/error.h"
#include "runtime/notification_center.h"
#include "service/app_start_result.h"
#include "shell/activation_policy.h"
#include "shell/dictation_ledger.h"
#include "shell/failed_recordings.h"
#include "shell/hosted_window.h"
#include "shell/status_bar_action_delegate.h"
#include "viewmodels/status_state.h"

namespace zd {

class AppUpdater;
class AudioRecorder;
class CompletionService;
class FeedbackWindowController;
class HelpWindowController;
class HotKeyManager;
class LoggerProtocol;
class PreferencesWindowController;
class SetupWizardViewModel;
class SplashWindowController;
class StatusBarController;
class StatusIndicatorViewModel;
class StatusIndicatorWindowController;
class TextService;
class UpdateDialog;
class UserDefaults;
class WhisperIntegration;

// The application's delegate: builds the dictation services once, runs launch and the routing
// into the setup wizard, every dictation from hotkey to insertion, logout and the windows.
class AppDelegate : public StatusBarActionDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    // Everything the delegate asks of the machine and of the services, by concern. live() wires
    // the real ones; tests start from one fake environment and replace single entries. make()
    // checks that every collaborator is there, except the few marked optional below: a missing
    // one is a programming error, reported at construction instead of acting as "no" later on.
    struct Environment {
        struct Hotkeys {
            std::function<void()> startHotkeyMonitoring;
            std::function<void(std::uint16_t, std::uint64_t, std::function<void()>)> addHotKey;
            std::function<void(std::uint16_t, std::uint64_t)> removeHotKey;
            // Takes the registered recording hotkey away from the focused application.
            std::function<void(std::uint16_t, std::uint64_t)> grabHotKey;
            // Optional: where the desktop shows the program only the keys it grabbed (Wayland),
            // Escape is grabbed while a dictation runs and given back afterwards.
            std::function<void(std::uint16_t, std::uint64_t)> ungrabHotKey;
            std::function<bool()> listensOnlyToGrabbedKeys;
            std::function<void()> teardownHotkeys;
            std::function<std::optional<HotkeyPreset>()> recordingHotkeyPreset;
        };
        struct Permissions {
            std::function<bool()> hasAccessibility;
            std::function<bool()> hasMicrophone;
            std::function<bool()> checkAndPromptAccessibility;
            std::function<void(std::function<void(bool)>)> checkAndPromptMicrophone;
        };
        struct Recorder {
            std::function<bool()> isRecording;
            std::function<std::expected<void, Error>()> startRecorder;
            std::function<void(std::function<void(std::expected<std::filesystem::path, Error>)>)> stopRecorder;
            std::function<void(std::function<void(float)>, std::function<void(const std::vector<float>&)>)>
                setLevelHandlers;
            std::function<void()> preWarmAudioEngine;
            // Optional: where the recordings of failed transcriptions are kept (none are kept when
            // empty).
            std::filesystem::path failedRecordingsFolder;
        };
        // Presets and model files, transcription, completion and insertion.
        struct Engine {
            std::function<std::optional<ModelPreset>()> selectedPreset;
            std::function<std::vector<ModelPreset>()> modelPresets;
            std::function<void(const ModelPreset&)> setSelectedPreset;
            std::function<std::filesystem::path(const ModelPreset&)> modelLocation;
            std::function<void(const std::string&)> preloadModel;
            std::function<TranscriptionOutcome(const std::string& audio, const std::string& model,
                                               const std::optional<std::string>& language)>
                transcribe;
            std::function<std::expected<std::string, Error>(const TranscriptionResult&)> complete;
            std::function<void(const std::string&)> insertText;
        };
        // The account and the launch.
        struct Account {
            std::function<bool()> hasRefreshToken;
            std::function<bool()> isFullyAuthenticated;
            std::function<std::expected<void, Error>(std::optional<Error>)> logout;
            std::function<void(std::function<void(AppStartResult)>)> handleAppStart;
            std::function<std::expected<void, Error>()> enableLaunchAtLogin;
            std::function<void(std::function<void(bool)>)> executeWhenNetworkInitialized;
            // May make none (no update checks then).
            std::function<std::shared_ptr<AppUpdater>()> makeUpdater;
            std::function<void()> terminate;
        };
        struct Windows {
            std::shared_ptr<StatusIndicatorViewModel> statusIndicatorViewModel;
            // Optional: tests may leave the tray or the indicator out.
            std::function<std::shared_ptr<StatusBarController>(std::weak_ptr<StatusBarActionDelegate>)> makeStatusBar;
            std::function<std::shared_ptr<StatusIndicatorWindowController>(std::shared_ptr<StatusIndicatorViewModel>)>
                makeIndicator;
            // Optional, as a pair: without them the delegate shows its own splash window.
            std::function<void()> showSplash;
            std::function<void()> closeSplash;
            std::chrono::milliseconds splashMinimum{2000};
            // The setup wizard and the preferences, help and feedback views inside their windows.
            // Tests of the delegate leave them out (they reach the machine's shared services) and
            // read the windows' view-model state as text instead.
            bool windowContents = false;
        };

        Hotkeys hotkeys;
        Permissions permissions;
        Recorder recorder;
        Engine engine;
        Account account;
        Windows windows;
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<LoggerProtocol> logger;

        // The required collaborators that are not set, as "group.field" ("logger" for the shared
        // ones), in declaration order; empty when the environment is complete.
        std::vector<std::string> missing() const;
        static Environment live();
    };

    // The transcription of one recording: the result, or what failed and where its recording
    // was kept (or why it could not be).
    struct Transcription {
        TranscriptionResult result{"", "", 0, 0};
        bool failed = false;
        std::string failure;
        std::filesystem::path keptRecording;
        std::string keepError;
    };
    // Where the time of one dictation goes after the stop, for the timing log line.
    struct Timing {
        std::chrono::steady_clock::time_point stopRequested, fileArrived, transcribed;
    };

    static std::shared_ptr<AppDelegate> make();
    // Throws std::invalid_argument naming every required collaborator the environment lacks.
    static std::shared_ptr<AppDelegate> make(Environment environment);
    // Whether the windows show their real contents (the wizard, preferences, help, feedback).
    bool showsWindowContents() const { return env_.windows.windowContents; }
    ~AppDelegate() override;

    // Launch and routing
    void applicationDidFinishLaunching();
    void showSplashAndCheckAppStart();
    void logoutAfterFailedAppStart();
    void enableLaunchAtLoginOnFirstRun();
    void routeAfterSplash();

    // Setup window
    void showSetupWizard(std::optional<std::string> step, std::optional<std::string> error) override;
    void showModelSetup(std::string error);
    void presentSetupWindow(std::optional<std::string> step, std::optional<std::string> error);
    bool isSetupComplete();
    void handleAuthenticationSucceeded();
    void windowWillClose(QWidget* window);
    // A second start of the program without a sign-in callback: the user is looking for this
    // instance. Brings the setup wizard to the front, or opens it when the setup is incomplete
    // and no wizard is open; a set-up program shows nothing new.
    void handleReopen();

    // Application set-up
    void setupApplication();
    void handleRecordingHotkeyChange(const Notification& notification);
    static void dispatchHotkeyAction(std::function<void()> action);
    void handleEscapeHotkey();
    void relayAudioLevel(float level);
    void relayFrequencyMagnitudes(const std::vector<float>& magnitudes);

    // One dictation
    void toggleRecording();
    void startRecording();
    std::pair<std::filesystem::path, bool> modelFileExists(const ModelPreset& preset);
    void handleMicrophonePermissionResult(bool granted);
    void beginRecordingOnMain();
    void beginRecording();
    void stopRecording();
    void handleRecordingFinished(DictationLedger::Id id, std::expected<std::filesystem::path, Error> result,
                                 Timing timing = {});
    void cancelOperation();
    void discardCancelledRecording(std::expected<std::filesystem::path, Error> result);

    // On a global user-initiated queue: transcribes, then delivers on the main queue.
    void transcribeInBackground(DictationLedger::Id id, const std::filesystem::path& url, Timing timing);
    Transcription transcribe(DictationLedger::Id id, const std::filesystem::path& audioURL);
    void deleteTemporaryAudioFile(const std::filesystem::path& url);
    void deliverTranscription(DictationLedger::Id id, Transcription transcription, Timing timing = {});
    void postProcessTranscription(DictationLedger::Id id, TranscriptionResult result, Timing timing = {});
    // User-perceived characters; transcriptions of fewer than 5 are inserted as they are.
    static std::size_t characterCount(const std::string& text);

    // Logout and the other windows
    void handleUserLoggedOut(const Notification& notification);
    void showPreferences(int tab, bool isAddingPreset) override;
    void showFeedback() override;
    void showHelp() override;
    void selectModelPreset(const std::string& id) override;
    void toggleDictation() override { toggleRecording(); }
    void checkForUpdates() override;
    void quit() override;

    void setActivationPolicy(ActivationPolicy::Value policy);
    ActivationPolicy::Value activationPolicy() const { return activationPolicy_; }

    // Whether the current dictation was cancelled.
    bool isCancelledOperation() const;

    // Slots read by the window controllers for the activation-policy rule.
    std::shared_ptr<PreferencesWindowController> preferencesWindowController;
    std::shared_ptr<HelpWindowController> helpWindowController;
    std::shared_ptr<FeedbackWindowController> feedbackWindowController;
    std::unique_ptr<HostedWindow> setupWindow;

    const std::shared_ptr<StatusBarController>& statusBarController() const { return statusBarController_; }
    const std::shared_ptr<StatusIndicatorViewModel>& statusIndicatorViewModel() const { return statusIndicatorViewModel_; }
    // How often the tap's level and spectrum reach the indicator's view model while they come.
    static constexpr std::chrono::milliseconds levelFrame{16};
    const std::shared_ptr<StatusIndicatorWindowController>& statusIndicatorWindowController() const {
        return statusIndicatorWindowController_;
    }
    const std::shared_ptr<SetupWizardViewModel>& setupWizardViewModel() const { return setupWizardViewModel_; }
    const std::shared_ptr<AppUpdater>& appUpdater() const { return appUpdater_; }
    bool isAppInitialized() const { return isAppInitialized_; }
    const std::optional<HotkeyPreset>& registeredRecordingHotkey() const { return registeredRecordingHotkey_; }
    DictationLedger& dictations() { return dictations_; }

private:
    explicit AppDelegate(Environment environment);
    void log(const std::string& message, LogLevel level);
    void registerRecordingHotkey(const HotkeyPreset& preset);
    void resetIndicatorIfLatest(DictationLedger::Id id);
    void bringSetupWindowToFront();
    void keepFailedRecording(DictationLedger::Id id, const std::filesystem::path& url, Transcription& out);
    void notifyTranscriptionFailed(const Transcription& transcription);

    Environment env_;
    std::shared_ptr<UserDefaults> userDefaults_;
    std::shared_ptr<StatusBarController> statusBarController_;
    std::shared_ptr<StatusIndicatorViewModel> statusIndicatorViewModel_;
    // The newest level and spectrum from the tap thread, waiting for the next display frame: the
    // tap delivers buffers faster than the indicator can show them.
    struct PendingLevels {
        std::mutex mutex;
        std::optional<float> level;
        std::optional<std::vector<float>> magnitudes;
        bool framePending = false;  // a frame is due: reports wait for it
    };
    std::shared_ptr<PendingLevels> pendingLevels_ = std::make_shared<PendingLevels>();
    void postLevelsLocked();
    static void showLevels(const std::weak_ptr<AppDelegate>& weak, const std::shared_ptr<PendingLevels>& pending);
    std::shared_ptr<StatusIndicatorWindowController> statusIndicatorWindowController_;
    std::shared_ptr<SetupWizardViewModel> setupWizardViewModel_;
    std::shared_ptr<AppUpdater> appUpdater_;
    std::unique_ptr<SplashWindowController> splashWindowController_;
    NotificationCenter::ObserverToken userLoggedOutObserver_;
    NotificationCenter::ObserverToken authenticationSuccessObserver_;
    std::vector<NotificationCenter::ObserverToken> observers_;
    // Holds Escape while a dictation runs, where only grabbed keys are seen.
    Cancellable escapeClaim_;
    DictationLedger dictations_;
    FailedRecordings failedRecordings_;
    std::optional<HotkeyPreset> registeredRecordingHotkey_;
    bool isAppInitialized_ = false;
    bool routed_ = false;  // the launch routing has run
    ActivationPolicy::Value activationPolicy_ = ActivationPolicy::Value::accessory;
};

}  // namespace zd
