#include "shell/app_delegate.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "engine/audio_recorder.h"
#include "engine/audio_settings.h"
#include "engine/completion_service.h"
#include "engine/hot_key_manager.h"
#include "engine/hotkey_service.h"
#include "engine/model_preset_service.h"
#include "engine/model_storage.h"
#include "engine/permission_service.h"
#include "engine/text_service.h"
#include "engine/whisper_integration.h"
#include "foundation/app_updater.h"
#include "foundation/launch_at_login_service_protocol.h"
#include "foundation/logger.h"
#include "foundation/network_monitor.h"
#include "foundation/settings_accessors.h"
#include "platform/file_system.h"
#include "platform/key_map.h"
#include "platform/linux/default_apple_script_executor.h"
#include "platform/user_defaults.h"
#include "runtime/dispatch_group.h"
#include "service/api_error.h"
#include "service/api_service.h"
#include "service/app_service.h"
#include "service/auth_service.h"
#include "service/keychain_service.h"
#include "service/service_notifications.h"
#include "shell/feedback_window_controller.h"
#include "shell/help_window_controller.h"
#include "shell/preferences_window_controller.h"
#include "shell/splash_window_controller.h"
#include "shell/startup_route.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "shell/update_dialog.h"
#include "viewmodels/app_container.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/status_indicator_view_model.h"
#include "wizard/setup_wizard_view.h"

namespace zd {

namespace {

constexpr const char* kSelectLanguageToDictate = "You need to select a language before you can start dictating";

// The delegate owns Qt windows, which may only be destroyed on the main thread: work on other
// threads hands its reference back to the main queue instead of dropping it where it ran, which
// could be the last one once the application or a test has let go of the delegate.
void releaseOnMain(std::shared_ptr<AppDelegate>&& self) {
    DispatchQueue::main()->async([self = std::move(self)] {});
}

double audioDurationOf(const std::filesystem::path& file) {
    // The recording is 16 kHz mono after conversion; an unreadable file counts 0 s.
    auto samples = WhisperWrapper::loadAudioSamples(file.string());
    return samples ? static_cast<double>(samples->size()) / 16000.0 : 0.0;
}

}  // namespace

AppDelegate::Environment AppDelegate::Environment::live() {
    Environment env;
    auto hotKeyManager = HotKeyManager::shared();
    auto audioRecorder = std::make_shared<AudioRecorder>(std::make_shared<AudioSettings>(
        std::make_shared<DefaultAppleScriptExecutor>(), UserDefaults::standard()));
    auto whisperIntegration = std::make_shared<WhisperIntegration>(std::make_shared<WhisperWrapper>(), 30.0);
    auto container = AppContainer::live();
    auto textService = std::make_shared<TextService>(container->contextService());
    auto completionService = std::make_shared<CompletionService>(*container);

    env.startHotkeyMonitoring = [hotKeyManager] { hotKeyManager->startHotkeyMonitoring(); };
    env.addHotKey = [hotKeyManager](std::uint16_t code, std::uint64_t mods, std::function<void()> onPress) {
        hotKeyManager->addHotKey(code, mods, std::move(onPress));
    };
    env.removeHotKey = [hotKeyManager](std::uint16_t code, std::uint64_t mods) { hotKeyManager->removeHotKey(code, mods); };
    env.grabHotKey = [hotKeyManager](std::uint16_t code, std::uint64_t mods) { hotKeyManager->grabHotKey(code, mods); };
    env.teardownHotkeys = [hotKeyManager] { hotKeyManager->teardown(); };
    env.recordingHotkeyPreset = [] { return HotkeyService::shared()->getRecordingHotkeyPreset(); };
    env.selectedPreset = [] { return ModelPresetService::shared()->getSelectedModelPreset(); };
    env.modelPresets = [] { return ModelPresetService::shared()->getModelPresets(); };
    env.setSelectedPreset = [](const ModelPreset& p) { ModelPresetService::shared()->setSelectedModelPreset(p); };
    env.modelLocation = [](const ModelPreset& preset) {
        // Only a plain file name is accepted from the catalogue: a name with a path in it
        // gives no location, and so no model file.
        return ModelStorage::modelPath(preset.model()).value_or(std::filesystem::path());
    };
    env.hasAccessibility = [] { return PermissionService::shared()->hasAccessibilityPermissions(); };
    env.hasMicrophone = [] { return PermissionService::shared()->hasMicrophonePermissions(); };
    env.checkAndPromptAccessibility = [] { return PermissionService::shared()->checkAndPromptForAccessibilityPermissions(); };
    env.checkAndPromptMicrophone = [](std::function<void(bool)> done) {
        PermissionService::shared()->checkAndPromptForMicrophonePermissions(std::move(done));
    };
    env.isRecording = [audioRecorder] { return audioRecorder->isRecording(); };
    env.startRecorder = [audioRecorder] { return audioRecorder->startRecording(); };
    env.stopRecorder = [audioRecorder](auto completion) { audioRecorder->stopRecording(std::move(completion)); };
    env.setLevelHandlers = [audioRecorder](std::function<void(float)> level,
                                           std::function<void(const std::vector<float>&)> spectrum) {
        audioRecorder->setAudioLevelUpdateHandler(std::move(level));
        audioRecorder->setFrequencyDataUpdateHandler(std::move(spectrum));
    };
    env.preWarmAudioEngine = [audioRecorder] { audioRecorder->preWarmAudioEngine(); };
    // Beside the models, in the application's own data folder.
    if (auto models = ModelStorage::modelsDirectory()) env.failedRecordingsFolder = models->parent_path() / "failed-recordings";
    env.preloadModel = [whisperIntegration](const std::string& path) { whisperIntegration->preloadModel(path); };
    env.transcribe = [whisperIntegration](const std::string& audio, const std::string& model,
                                          const std::optional<std::string>& language) {
        return whisperIntegration->transcribeUsingPreload(audio, model, language);
    };
    env.complete = [completionService](const TranscriptionResult& r) { return completionService->processTranscription(r); };
    env.insertText = [textService](const std::string& text) { textService->insertText(text); };
    env.hasRefreshToken = [] { return KeychainService::shared()->hasRefreshToken(); };
    env.isFullyAuthenticated = [] { return AuthService::shared()->isFullyAuthenticated(); };
    env.logout = [](std::optional<Error> error) { return AuthService::shared()->logout(std::move(error)); };
    env.handleAppStart = [](std::function<void(AppStartResult)> done) { AppService::shared()->handleAppStart(std::move(done)); };
    env.enableLaunchAtLogin = [container] { return container->launchAtLoginService()->enable(); };
    env.executeWhenNetworkInitialized = [](std::function<void(bool)> closure) {
        NetworkMonitor::shared()->executeWhenInitialized(std::move(closure));
    };
    env.makeUpdater = [] {
        return std::make_shared<AppUpdater>(AppUpdater::Dependencies{
            .versionCheck = [](auto done) { APIService::shared()->checkVersion(std::move(done)); },
            .userDriver = std::make_shared<UpdateDialog>(),
        });
    };
    env.terminate = [] { QApplication::quit(); };
    env.userDefaults = UserDefaults::standard();
    env.logger = Logger::shared();
    env.statusIndicatorViewModel = std::make_shared<StatusIndicatorViewModel>();
    env.makeStatusBar = [](std::weak_ptr<StatusBarActionDelegate> d) { return StatusBarController::make(std::move(d)); };
    env.makeIndicator = [](std::shared_ptr<StatusIndicatorViewModel> vm) {
        return std::make_shared<StatusIndicatorWindowController>(std::move(vm));
    };
    env.windowContents = true;
    return env;
}

std::shared_ptr<AppDelegate> AppDelegate::make() { return make(Environment::live()); }

std::shared_ptr<AppDelegate> AppDelegate::make(Environment environment) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(environment)));
}

AppDelegate::AppDelegate(Environment environment)
    : env_(std::move(environment)),
      userDefaults_(env_.userDefaults ? env_.userDefaults : UserDefaults::standard()),
      statusIndicatorViewModel_(env_.statusIndicatorViewModel ? env_.statusIndicatorViewModel
                                                              : std::make_shared<StatusIndicatorViewModel>()),
      failedRecordings_(env_.failedRecordingsFolder) {}

AppDelegate::~AppDelegate() {
    auto& center = NotificationCenter::defaultCenter();
    for (const auto& token : observers_) center.removeObserver(token);
    if (userLoggedOutObserver_) center.removeObserver(userLoggedOutObserver_);
    if (authenticationSuccessObserver_) center.removeObserver(authenticationSuccessObserver_);
    preferencesWindowController.reset();
    helpWindowController.reset();
    feedbackWindowController.reset();
}

void AppDelegate::log(const std::string& message, LogLevel level) {
    if (env_.logger) env_.logger->log(message, LogCategory::defaultCategory, level);
}

bool AppDelegate::isCancelledOperation() const { return dictations_.isCancelled(dictations_.current()); }

// ---------------------------------------------------------------------------------------------
// Launch and routing

void AppDelegate::applicationDidFinishLaunching() {
    showSplashAndCheckAppStart();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    DispatchQueue::global(QoS::background)->async([weak] {
        auto self = weak.lock();
        if (!self || !self->env_.executeWhenNetworkInitialized) return;
        // Called on the main queue once the monitor has its first answer, connected or not.
        self->env_.executeWhenNetworkInitialized([weak](bool) {
            auto self = weak.lock();
            if (self && self->env_.makeUpdater) self->appUpdater_ = self->env_.makeUpdater();
        });
    });
}

void AppDelegate::showSplashAndCheckAppStart() {
    if (env_.showSplash) {
        env_.showSplash();
    } else {
        splashWindowController_ = std::make_unique<SplashWindowController>();
        splashWindowController_->showWindow();
    }
    DispatchGroup group;
    group.enter();
    DispatchQueue::main()->asyncAfter(env_.splashMinimum, [group]() mutable { group.leave(); });
    group.enter();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto handleAppStart = env_.handleAppStart;
    DispatchQueue::global(QoS::userInitiated)->async([weak, group, handleAppStart]() mutable {
        if (!handleAppStart) {
            DispatchQueue::main()->async([group]() mutable { group.leave(); });
            return;
        }
        handleAppStart([weak, group](AppStartResult result) mutable {
            DispatchQueue::main()->async([weak, group, shouldLogout = result.shouldLogout]() mutable {
                if (shouldLogout) {
                    if (auto self = weak.lock()) self->logoutAfterFailedAppStart();
                }
                group.leave();
            });
        });
    });
    group.notify(DispatchQueue::main(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->splashWindowController_) self->splashWindowController_->close();
        if (self->env_.closeSplash) self->env_.closeSplash();
        self->splashWindowController_.reset();
        self->routeAfterSplash();
    });
}

void AppDelegate::logoutAfterFailedAppStart() {
    if (!env_.logout) return;
    if (auto result = env_.logout(Error(APIError::noNetworkConnection())); !result)
        log("Error during logout: " + result.error().localizedDescription(), LogLevel::error);
}

void AppDelegate::enableLaunchAtLoginOnFirstRun() {
    if (hasCompletedFirstRun(*userDefaults_)) return;
    setHasCompletedFirstRun(*userDefaults_, true);
    if (!launchAtLogin(*userDefaults_)) return;
    if (!env_.enableLaunchAtLogin) return;
    if (auto result = env_.enableLaunchAtLogin(); result)
        log("Successfully enabled launch at login on first run", LogLevel::info);
    else
        log("Failed to enable launch at login on first run: " + result.error().plainDescription(), LogLevel::error);
}

void AppDelegate::routeAfterSplash() {
    routed_ = true;
    enableLaunchAtLoginOnFirstRun();
    StartupState state;
    state.fullyAuthenticated = env_.isFullyAuthenticated && env_.isFullyAuthenticated();
    state.accessibility = env_.hasAccessibility && env_.hasAccessibility();
    state.microphone = env_.hasMicrophone && env_.hasMicrophone();
    state.hotkeyStored = env_.recordingHotkeyPreset && env_.recordingHotkeyPreset().has_value();
    const auto preset = env_.selectedPreset ? env_.selectedPreset() : std::nullopt;
    state.presetSelected = preset.has_value();
    state.modelFileExists = preset && modelFileExists(*preset).second;
    const StartupRoute route = StartupRoute::decide(state);

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    if (route.runSetup) {
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->setupApplication();
        });
        if (!route.step) return;
        if (*route.step == "model") showModelSetup(route.message.value_or(""));
        else showSetupWizard(route.step, route.message);
        return;
    }
    DispatchQueue::main()->async([weak, route] {
        if (auto self = weak.lock()) self->showSetupWizard(route.step, route.message);
    });
}

// ---------------------------------------------------------------------------------------------
// Setup window

void AppDelegate::showSetupWizard(std::optional<std::string> step, std::optional<std::string> error) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    DispatchQueue::main()->async([weak, step = std::move(step), error = std::move(error)] {
        if (auto self = weak.lock()) self->presentSetupWindow(step, error);
    });
}

void AppDelegate::showModelSetup(std::string error) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    DispatchQueue::main()->async([weak, error = std::move(error)] {
        if (auto self = weak.lock()) self->showSetupWizard(std::string("model"), error);
    });
}

void AppDelegate::presentSetupWindow(std::optional<std::string> step, std::optional<std::string> error) {
    if (!setupWizardViewModel_) {
        setupWizardViewModel_ = std::make_shared<SetupWizardViewModel>(step.value_or("welcome"), error);
    } else {
        if (step) setupWizardViewModel_->updateCurrentStep(*step);
        setupWizardViewModel_->updateErrorMessage(error);
    }
    if (!setupWindow) {
        setActivationPolicy(ActivationPolicy::Value::regular);
        setupWindow = std::make_unique<HostedWindow>("Zantiq Dictation Setup", QSize(800, 600), false);
        setupWindow->setObjectName("SetupWindow");
        auto model = setupWizardViewModel_;
        if (env_.windowContents) {
            setupWindow->setContentWidget(makeSetupWizardView(model));
        } else {
            setupWindow->host(*model, [model] {
                QString text = "Setup step: " + QString::fromStdString(model->currentStepKey.get());
                if (auto message = model->errorMessage.get()) text += "\n\n" + QString::fromStdString(*message);
                return text;
            });
        }
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        QWidget* window = setupWindow.get();
        setupWindow->setWindowWillClose([weak, window] {
            if (auto self = weak.lock()) self->windowWillClose(window);
        });
        setupWindow->setCloseButtonEnabled(isSetupComplete());
        authenticationSuccessObserver_ = NotificationCenter::defaultCenter().addObserver(
            NotificationName::authenticationSucceeded, DispatchQueue::main(), [weak](const Notification&) {
                if (auto self = weak.lock()) self->handleAuthenticationSucceeded();
            });
        setupWindow->show();
    }
    bringSetupWindowToFront();
}

void AppDelegate::bringSetupWindowToFront() {
    if (!setupWindow) return;
    // An existing window may have been hidden, minimised or unmapped (another workspace, a
    // window manager that let go of it): show it anew.
    QWindow* handle = setupWindow->windowHandle();
    if (!setupWindow->isVisible() || setupWindow->isMinimized() || (handle && !handle->isExposed())) {
        setupWindow->hide();
        setupWindow->showNormal();
    }
    setupWindow->raise();
    setupWindow->activateWindow();
}

void AppDelegate::handleReopen() {
    if (setupWindow) {
        setActivationPolicy(ActivationPolicy::Value::regular);
        bringSetupWindowToFront();
    } else if (routed_ && !isSetupComplete()) {
        // Before the routing has run, the routing itself opens the wizard.
        showSetupWizard(std::nullopt, std::nullopt);
    }
}

bool AppDelegate::isSetupComplete() {
    const bool refresh = env_.hasRefreshToken && env_.hasRefreshToken();
    const bool preset = env_.selectedPreset && env_.selectedPreset().has_value();
    const bool accessibility = env_.hasAccessibility && env_.hasAccessibility();
    const bool microphone = env_.hasMicrophone && env_.hasMicrophone();
    const bool hotkey = env_.recordingHotkeyPreset && env_.recordingHotkeyPreset().has_value();
    return refresh && preset && accessibility && microphone && hotkey;
}

void AppDelegate::handleAuthenticationSucceeded() {
    if (setupWindow) setupWindow->setCloseButtonEnabled(isSetupComplete());
    setupApplication();
}

void AppDelegate::windowWillClose(QWidget* window) {
    if (!window || window != setupWindow.get()) return;
    if (authenticationSuccessObserver_) {
        NotificationCenter::defaultCenter().removeObserver(authenticationSuccessObserver_);
        authenticationSuccessObserver_.reset();
    }
    // The window is inside its own close handling: let it go on a later turn.
    if (auto* closing = setupWindow.release()) closing->deleteLater();
    if (ActivationPolicy::shouldReturnToAccessory(false, preferencesWindowController != nullptr,
                                                  helpWindowController != nullptr))
        setActivationPolicy(ActivationPolicy::Value::accessory);
    setupWizardViewModel_.reset();
}

// ---------------------------------------------------------------------------------------------
// Application set-up

void AppDelegate::dispatchHotkeyAction(std::function<void()> action) { DispatchQueue::main()->async(std::move(action)); }

void AppDelegate::registerRecordingHotkey(const HotkeyPreset& preset) {
    if (!env_.addHotKey) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    env_.addHotKey(preset.keyCode(), preset.modifiers(), [weak] {
        dispatchHotkeyAction([weak] {
            if (auto self = weak.lock()) self->toggleRecording();
        });
    });
    // It toggles the recording and must not type into the document as well; Escape stays
    // listen-only.
    if (env_.grabHotKey) env_.grabHotKey(preset.keyCode(), preset.modifiers());
    registeredRecordingHotkey_ = preset;
}

void AppDelegate::setupApplication() {
    if (isAppInitialized_) return;
    isAppInitialized_ = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();

    if (env_.makeStatusBar) statusBarController_ = env_.makeStatusBar(weak);
    if (env_.startHotkeyMonitoring) env_.startHotkeyMonitoring();

    // A set-up after logout and a new sign-in replaces the earlier observers instead of adding a
    // second one of each.
    auto& center = NotificationCenter::defaultCenter();
    for (const auto& token : observers_) center.removeObserver(token);
    observers_.clear();
    observers_.push_back(center.addObserver(HotkeyService::recordingHotkeyDidChange, DispatchQueue::main(),
                                            [weak](const Notification& n) {
                                                if (auto self = weak.lock()) self->handleRecordingHotkeyChange(n);
                                            }));

    const auto preset = env_.recordingHotkeyPreset ? env_.recordingHotkeyPreset() : std::nullopt;
    registerRecordingHotkey(preset.value_or(HotkeyPreset(KeyMap::keyCodeFn, 0)));
    if (env_.addHotKey) {
        env_.addHotKey(KeyMap::keyCodeEscape, 0, [weak] {
            dispatchHotkeyAction([weak] {
                if (auto self = weak.lock()) self->handleEscapeHotkey();
            });
        });
    }

    if (userLoggedOutObserver_) center.removeObserver(userLoggedOutObserver_);
    userLoggedOutObserver_ = center.addObserver(NotificationName::userLoggedOut, DispatchQueue::main(),
                                                [weak](const Notification& n) {
                                                    if (auto self = weak.lock()) self->handleUserLoggedOut(n);
                                                });

    // One indicator window for the whole run: a later set-up reuses it.
    if (!statusIndicatorWindowController_ && env_.makeIndicator) {
        statusIndicatorWindowController_ = env_.makeIndicator(statusIndicatorViewModel_);
        if (statusIndicatorWindowController_) statusIndicatorWindowController_->windowDidLoad();
    }

    if (env_.setLevelHandlers) {
        env_.setLevelHandlers(
            [weak](float level) {
                if (auto self = weak.lock()) self->relayAudioLevel(level);
            },
            [weak](const std::vector<float>& magnitudes) {
                if (auto self = weak.lock()) self->relayFrequencyMagnitudes(magnitudes);
            });
    }
    if (env_.hasMicrophone && env_.hasMicrophone() && env_.preWarmAudioEngine) env_.preWarmAudioEngine();
    // Kept recordings older than a week go even when no transcription fails again.
    failedRecordings_.prune();
}

void AppDelegate::handleRecordingHotkeyChange(const Notification& notification) {
    if (env_.removeHotKey) {
        if (const auto* old = notification.userInfoValue<HotkeyPreset>(HotkeyService::oldPresetKey))
            env_.removeHotKey(old->keyCode(), old->modifiers());
        // What this delegate registered itself, the fn fallback included, goes too: a change
        // notification made before any preset was stored carries no old preset.
        if (registeredRecordingHotkey_)
            env_.removeHotKey(registeredRecordingHotkey_->keyCode(), registeredRecordingHotkey_->modifiers());
    }
    registeredRecordingHotkey_.reset();
    const auto preset = env_.recordingHotkeyPreset ? env_.recordingHotkeyPreset() : std::nullopt;
    if (preset) registerRecordingHotkey(*preset);
}

void AppDelegate::handleEscapeHotkey() { cancelOperation(); }

void AppDelegate::relayAudioLevel(float level) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    DispatchQueue::main()->async([weak, level] {
        if (auto self = weak.lock()) self->statusIndicatorViewModel_->updateAudioLevel(level);
    });
}

void AppDelegate::relayFrequencyMagnitudes(const std::vector<float>& magnitudes) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    DispatchQueue::main()->async([weak, magnitudes] {
        if (auto self = weak.lock()) self->statusIndicatorViewModel_->updateFrequencyMagnitudes(magnitudes);
    });
}

// ---------------------------------------------------------------------------------------------
// One dictation

void AppDelegate::toggleRecording() {
    if (env_.isRecording && env_.isRecording()) stopRecording();
    else startRecording();
}

std::pair<std::filesystem::path, bool> AppDelegate::modelFileExists(const ModelPreset& preset) {
    const auto location = env_.modelLocation ? env_.modelLocation(preset) : std::filesystem::path(preset.model().file());
    std::error_code ec;
    return {location, std::filesystem::is_regular_file(location, ec)};
}

void AppDelegate::startRecording() {
    // Without the application set-up (before it, or after a logout undid it) there is no hotkey,
    // menu or Escape to stop a recording: a start that arrives then is refused.
    if (!isAppInitialized_) {
        log("Not set up. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    const auto preset = env_.selectedPreset ? env_.selectedPreset() : std::nullopt;
    if (!preset) {
        showModelSetup(kSelectLanguageToDictate);
        return;
    }
    const auto [location, exists] = modelFileExists(*preset);
    if (!exists) {
        showModelSetup(StartupRoute::modelMissingMessage);
        return;
    }
    if (env_.preloadModel) env_.preloadModel(location.string());
    if (env_.isRecording && env_.isRecording()) {
        log("Already recording. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    if (!env_.checkAndPromptAccessibility || !env_.checkAndPromptAccessibility()) {
        log("Accessibility permissions denied. Ignoring startRecording call.", LogLevel::error);
        return;
    }
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto done = [weak](bool granted) {
        if (auto self = weak.lock()) self->handleMicrophonePermissionResult(granted);
    };
    if (env_.checkAndPromptMicrophone) env_.checkAndPromptMicrophone(done);
    else done(true);
}

void AppDelegate::handleMicrophonePermissionResult(bool granted) {
    if (!granted) {
        log("Microphone access denied. Ignoring startRecording call.", LogLevel::error);
        return;
    }
    beginRecordingOnMain();
}

void AppDelegate::beginRecordingOnMain() {
    DispatchQueue::main()->async([self = shared_from_this()] { self->beginRecording(); });
}

void AppDelegate::beginRecording() {
    // A logout may have come between the start and this turn of the main queue.
    if (!isAppInitialized_) {
        log("Not set up. Ignoring startRecording call.", LogLevel::info);
        return;
    }
    // Two begins may be queued by quick presses: the second finds the recorder running.
    if (env_.isRecording && env_.isRecording()) return;
    const auto id = dictations_.begin();
    if (env_.startRecorder) {
        if (auto started = env_.startRecorder(); !started) {
            // Nothing records: neither the menu nor the indicator may claim otherwise.
            log("Could not start recording: " + started.error().localizedDescription(), LogLevel::error);
            resetIndicatorIfLatest(id);
            return;
        }
    }
    if (statusBarController_) statusBarController_->setIsRecording(true);
    if (statusIndicatorWindowController_) statusIndicatorWindowController_->position();
    statusIndicatorViewModel_->updateState(StatusState::recording);
}

void AppDelegate::stopRecording() {
    if (statusBarController_) statusBarController_->setIsRecording(false);
    const auto id = dictations_.current();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    if (!env_.stopRecorder) return;
    Timing timing{.stopRequested = std::chrono::steady_clock::now()};
    env_.stopRecorder([weak, id, timing](std::expected<std::filesystem::path, Error> result) {
        if (auto self = weak.lock()) self->handleRecordingFinished(id, std::move(result), timing);
    });
}

void AppDelegate::resetIndicatorIfLatest(DictationLedger::Id id) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    DispatchQueue::main()->async([weak, id] {
        auto self = weak.lock();
        if (self && self->dictations_.isLatest(id)) self->statusIndicatorViewModel_->updateState(StatusState::none);
    });
}

void AppDelegate::handleRecordingFinished(DictationLedger::Id id, std::expected<std::filesystem::path, Error> result,
                                          Timing timing) {
    timing.fileArrived = std::chrono::steady_clock::now();
    if (dictations_.isCancelled(id)) return;
    if (!result) {
        // The recorder could not finish (or never started): the indicator must not stay in
        // the recording state.
        log("Recording failed: " + result.error().localizedDescription(), LogLevel::error);
        resetIndicatorIfLatest(id);
        return;
    }
    if (dictations_.isLatest(id)) statusIndicatorViewModel_->updateState(StatusState::transcribing);
    const auto url = *result;
    log("Audio recorded: " + url.string(), LogLevel::info);
    DispatchQueue::global(QoS::userInitiated)->async([self = shared_from_this(), id, url, timing]() mutable {
        self->transcribeInBackground(id, url, timing);
        releaseOnMain(std::move(self));
    });
}

void AppDelegate::transcribeInBackground(DictationLedger::Id id, const std::filesystem::path& url, Timing timing) {
    auto transcription = transcribe(id, url);
    timing.transcribed = std::chrono::steady_clock::now();
    DispatchQueue::main()->async([self = shared_from_this(), id, transcription = std::move(transcription), timing]() mutable {
        self->deliverTranscription(id, std::move(transcription), timing);
    });
}

AppDelegate::Transcription AppDelegate::transcribe(DictationLedger::Id id, const std::filesystem::path& audioURL) {
    Transcription out;
    if (dictations_.isCancelled(id)) return out;
    const auto preset = env_.selectedPreset ? env_.selectedPreset() : std::nullopt;
    if (!preset) {
        log("Error: No model preset selected", LogLevel::error);
        out.failure = "No model preset selected";
        keepFailedRecording(id, audioURL, out);
        return out;
    }
    const auto [modelPath, exists] = modelFileExists(*preset);
    if (!exists) {
        log("Error: Model file not found at path: " + modelPath.string(), LogLevel::error);
        out.failure = "Model file not found at path: " + modelPath.string();
        keepFailedRecording(id, audioURL, out);
        return out;
    }
    const auto start = std::chrono::steady_clock::now();
    auto outcome = env_.transcribe ? env_.transcribe(audioURL.string(), modelPath.string(), preset->language().id())
                                   : TranscriptionOutcome(std::unexpected(TranscriptionError(TranscriptionError::failedToRunInference)));
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audioDuration = audioDurationOf(audioURL);
    if (outcome) {
        log("Transcription: " + *outcome, LogLevel::info);
    } else {
        log(outcome.error().logMessage(), LogLevel::error);
        out.failure = outcome.error().localizedDescription();
        keepFailedRecording(id, audioURL, out);
        if (out.failed) return out;
    }
    deleteTemporaryAudioFile(audioURL);
    out.result = TranscriptionResult(outcome ? *outcome : std::string(), preset->model().name(), duration, audioDuration);
    return out;
}

void AppDelegate::keepFailedRecording(DictationLedger::Id id, const std::filesystem::path& url, Transcription& out) {
    // A cancelled dictation was thrown away by the user; its recording goes the usual way.
    if (dictations_.isCancelled(id)) return;
    out.failed = true;
    auto kept = failedRecordings_.keep(url);
    if (kept) {
        out.keptRecording = *kept;
        log("Recording of the failed transcription kept at: " + kept->string(), LogLevel::info);
    } else {
        out.keepError = kept.error();
        log("Could not keep the recording of the failed transcription: " + kept.error(), LogLevel::error);
    }
}

void AppDelegate::notifyTranscriptionFailed(const Transcription& transcription) {
    std::string message = transcription.failure + ".";
    if (!transcription.keptRecording.empty())
        message += " The recording was kept at " + transcription.keptRecording.string() + ".";
    else
        message += " The recording could not be kept: " + transcription.keepError + ".";
    if (statusBarController_) statusBarController_->showNotification("Transcription failed", message);
}

void AppDelegate::deleteTemporaryAudioFile(const std::filesystem::path& url) {
    std::error_code ec;
    if (!std::filesystem::remove(url, ec) || ec) {
        const std::string reason = ec ? ec.message() : "No such file or directory";
        log("Error deleting temporary audio file: " + reason, LogLevel::error);
    }
}

void AppDelegate::deliverTranscription(DictationLedger::Id id, Transcription transcription, Timing timing) {
    if (dictations_.isCancelled(id)) return;
    // A failed or empty transcription leaves nothing to insert; a failure is told to the user,
    // whose words are in the kept recording.
    if (transcription.failed || transcription.result.transcription().empty()) {
        if (transcription.failed) notifyTranscriptionFailed(transcription);
        else log("Nothing to insert: the transcription is empty", LogLevel::info);
        if (dictations_.isLatest(id)) statusIndicatorViewModel_->updateState(StatusState::none);
        return;
    }
    postProcessTranscription(id, std::move(transcription.result), timing);
}

std::size_t AppDelegate::characterCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
    it->setText(unicode);
    std::size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

void AppDelegate::postProcessTranscription(DictationLedger::Id id, TranscriptionResult result, Timing timing) {
    // A dictation cancelled by now never shows "Processing...".
    if (dictations_.isCancelled(id)) return;
    if (dictations_.isLatest(id)) statusIndicatorViewModel_->updateState(StatusState::postProcessing);
    DispatchQueue::global(QoS::userInitiated)->async([self = shared_from_this(), id, result = std::move(result), timing]() mutable {
        using Clock = std::chrono::steady_clock;
        const auto requestStart = Clock::now();
        std::string text = result.transcription();
        if (characterCount(text) >= 5 && self->env_.complete) {
            if (auto completed = self->env_.complete(result)) {
                text = *completed;
            } else {
                self->log("Error processing completion: " + completed.error().localizedDescription(), LogLevel::error);
                text = result.transcription();
            }
        }
        const auto requestEnd = Clock::now();
        // The reference moves on with the hop: none is left to be dropped on this thread.
        DispatchQueue::main()->async([self = std::move(self), id, text = std::move(text), timing, requestStart, requestEnd] {
            if (self->dictations_.isCancelled(id)) return;
            const auto insertStart = Clock::now();
            if (text.empty()) self->log("Nothing to insert: the completion answer is empty", LogLevel::info);
            else if (self->env_.insertText) self->env_.insertText(text);
            if (self->dictations_.isLatest(id)) self->statusIndicatorViewModel_->updateState(StatusState::none);
            if (timing.stopRequested != Clock::time_point{}) {
                auto ms = [](auto from, auto to) {
                    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
                };
                // The machine's monotonic clock in ms to the microsecond, comparable across processes.
                auto clock = [](Clock::time_point t) {
                    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
                    return std::to_string(us / 1000) + "." + std::to_string(1000 + us % 1000).substr(1);
                };
                const auto now = Clock::now();
                // Where the wait after the stop went; the main-queue hops count with the step after them.
                self->log("Dictation timing (ms): stop+convert " + ms(timing.stopRequested, timing.fileArrived) +
                              ", transcription " + ms(timing.fileArrived, timing.transcribed) + ", completion request " +
                              ms(requestStart, requestEnd) + ", insertion " + ms(insertStart, now) + ", total " +
                              ms(timing.stopRequested, now) + "; monotonic clock at stop " +
                              clock(timing.stopRequested) + ", at insertion " + clock(insertStart),
                          LogLevel::info);
            }
        });
    });
}

void AppDelegate::cancelOperation() {
    if (statusIndicatorViewModel_->currentState.get() == StatusState::none) return;
    dictations_.cancelCurrent();
    if (env_.isRecording && env_.isRecording() && env_.stopRecorder) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        env_.stopRecorder([weak](std::expected<std::filesystem::path, Error> result) {
            if (auto self = weak.lock()) self->discardCancelledRecording(std::move(result));
        });
    }
    if (statusBarController_) statusBarController_->setIsRecording(false);
    statusIndicatorViewModel_->updateState(StatusState::none);
}

void AppDelegate::discardCancelledRecording(std::expected<std::filesystem::path, Error> result) {
    if (!result) return;
    log("Audio recorded: " + result->string(), LogLevel::info);
    deleteTemporaryAudioFile(*result);
}

// ---------------------------------------------------------------------------------------------
// Logout and the other windows

void AppDelegate::handleUserLoggedOut(const Notification& notification) {
    // A dictation still recording would go on with no hotkey, menu or Escape left to stop it and
    // the output muted: it is stopped and its recording discarded, and the indicator goes idle
    // (queued after a "recording" state its begin may still have on the way). A dictation past
    // its recording is left to finish and insert its text: the logout is often the completion
    // request's own failed token refresh, and its transcription is inserted all the same.
    if (env_.isRecording && env_.isRecording()) {
        dictations_.cancelCurrent();
        if (env_.stopRecorder) {
            std::weak_ptr<AppDelegate> weak = weak_from_this();
            env_.stopRecorder([weak](std::expected<std::filesystem::path, Error> result) {
                if (auto self = weak.lock()) self->discardCancelledRecording(std::move(result));
            });
        }
        statusIndicatorViewModel_->updateState(StatusState::none);
    }
    std::string message = SetupWizardViewModel::loggedOutMessage;
    if (const auto* error = notification.objectAs<Error>()) message = error->localizedDescription();
    statusBarController_.reset();
    if (env_.teardownHotkeys) env_.teardownHotkeys();
    registeredRecordingHotkey_.reset();
    if (auto prefs = std::move(preferencesWindowController)) prefs->close();
    preferencesWindowController.reset();
    if (auto help = std::move(helpWindowController)) help->close();
    helpWindowController.reset();
    isAppInitialized_ = false;
    showSetupWizard(std::string("oauth"), message);
}

void AppDelegate::setActivationPolicy(ActivationPolicy::Value policy) {
    activationPolicy_ = policy;
    // Without a dock, "regular" means the open windows have task-bar entries; in the accessory
    // policy the feedback window, which may stay open, is kept out of the task bar.
    if (feedbackWindowController && feedbackWindowController->window()) {
        QWidget* w = feedbackWindowController->window();
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::Tool, policy == ActivationPolicy::Value::accessory);
        if (visible) w->show();
    }
}

void AppDelegate::showPreferences(int tab, bool isAddingPreset) {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (preferencesWindowController) {
        preferencesWindowController->show(tab, isAddingPreset);
    } else {
        preferencesWindowController = std::make_shared<PreferencesWindowController>(weak_from_this(), tab, isAddingPreset);
        preferencesWindowController->showWindow();
    }
}

void AppDelegate::showFeedback() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!feedbackWindowController) feedbackWindowController = std::make_shared<FeedbackWindowController>(weak_from_this());
    feedbackWindowController->showWindow();
}

void AppDelegate::showHelp() {
    setActivationPolicy(ActivationPolicy::Value::regular);
    if (!helpWindowController) helpWindowController = std::make_shared<HelpWindowController>(weak_from_this());
    helpWindowController->showWindow();
}

void AppDelegate::selectModelPreset(const std::string& id) {
    if (!env_.modelPresets || !env_.setSelectedPreset) return;
    for (const auto& preset : env_.modelPresets()) {
        if (preset.id() == id) {
            env_.setSelectedPreset(preset);
            return;
        }
    }
}

void AppDelegate::checkForUpdates() {
    if (appUpdater_) appUpdater_->checkForUpdatesManually();
}

void AppDelegate::quit() {
    if (env_.terminate) env_.terminate();
}

}  // namespace zd
