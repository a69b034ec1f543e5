#include "shell/app_delegate.h"

#include <QApplication>
#include <stdexcept>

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
#include "platform/file_system.h"
#include "platform/linux/default_apple_script_executor.h"
#include "platform/user_defaults.h"
#include "service/api_service.h"
#include "service/app_service.h"
#include "service/auth_service.h"
#include "service/keychain_service.h"
#include "service/service_notifications.h"
#include "shell/feedback_window_controller.h"
#include "shell/help_window_controller.h"
#include "shell/preferences_window_controller.h"
#include "shell/splash_window_controller.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "shell/update_dialog.h"
#include "viewmodels/app_container.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

AppDelegate::Environment AppDelegate::Environment::live() {
    Environment env;
    auto hotKeyManager = HotKeyManager::shared();
    auto audioRecorder = std::make_shared<AudioRecorder>(std::make_shared<AudioSettings>(
        std::make_shared<DefaultAppleScriptExecutor>(), UserDefaults::standard()));
    auto whisperIntegration = std::make_shared<WhisperIntegration>(std::make_shared<WhisperWrapper>(), 30.0);
    auto container = AppContainer::live();
    auto textService = std::make_shared<TextService>(container->contextService());
    auto completionService = std::make_shared<CompletionService>(*container);

    auto& hotkeys = env.hotkeys;
    hotkeys.startHotkeyMonitoring = [hotKeyManager] { hotKeyManager->startHotkeyMonitoring(); };
    hotkeys.addHotKey = [hotKeyManager](std::uint16_t code, std::uint64_t mods, std::function<void()> onPress) {
        hotKeyManager->addHotKey(code, mods, std::move(onPress));
    };
    hotkeys.removeHotKey = [hotKeyManager](std::uint16_t code, std::uint64_t mods) { hotKeyManager->removeHotKey(code, mods); };
    hotkeys.grabHotKey = [hotKeyManager](std::uint16_t code, std::uint64_t mods) { hotKeyManager->grabHotKey(code, mods); };
    hotkeys.ungrabHotKey = [hotKeyManager](std::uint16_t code, std::uint64_t mods) { hotKeyManager->ungrabHotKey(code, mods); };
    hotkeys.listensOnlyToGrabbedKeys = [hotKeyManager] { return hotKeyManager->listensOnlyToGrabbedKeys(); };
    hotkeys.teardownHotkeys = [hotKeyManager] { hotKeyManager->teardown(); };
    hotkeys.recordingHotkeyPreset = [] { return HotkeyService::shared()->getRecordingHotkeyPreset(); };

    auto& permissions = env.permissions;
    permissions.hasAccessibility = [] { return PermissionService::shared()->hasAccessibilityPermissions(); };
    permissions.hasMicrophone = [] { return PermissionService::shared()->hasMicrophonePermissions(); };
    permissions.checkAndPromptAccessibility = [] {
        return PermissionService::shared()->checkAndPromptForAccessibilityPermissions();
    };
    permissions.checkAndPromptMicrophone = [](std::function<void(bool)> done) {
        PermissionService::shared()->checkAndPromptForMicrophonePermissions(std::move(done));
    };

    auto& recorder = env.recorder;
    recorder.isRecording = [audioRecorder] { return audioRecorder->isRecording(); };
    recorder.startRecorder = [audioRecorder] { return audioRecorder->startRecording(); };
    recorder.stopRecorder = [audioRecorder](auto completion) { audioRecorder->stopRecording(std::move(completion)); };
    recorder.setLevelHandlers = [audioRecorder](std::function<void(float)> level,
                                                std::function<void(const std::vector<float>&)> spectrum) {
        audioRecorder->setAudioLevelUpdateHandler(std::move(level));
        audioRecorder->setFrequencyDataUpdateHandler(std::move(spectrum));
    };
    recorder.preWarmAudioEngine = [audioRecorder] { audioRecorder->preWarmAudioEngine(); };
    // Beside the models, in the application's own data folder.
    if (auto models = ModelStorage::modelsDirectory()) recorder.failedRecordingsFolder = models->parent_path() / "failed-recordings";

    auto& engine = env.engine;
    engine.selectedPreset = [] { return ModelPresetService::shared()->getSelectedModelPreset(); };
    engine.modelPresets = [] { return ModelPresetService::shared()->getModelPresets(); };
    engine.setSelectedPreset = [](const ModelPreset& p) { ModelPresetService::shared()->setSelectedModelPreset(p); };
    engine.modelLocation = [](const ModelPreset& preset) {
        // Only a plain file name is accepted from the catalogue: a name with a path in it
        // gives no location, and so no model file.
        return ModelStorage::modelPath(preset.model()).value_or(std::filesystem::path());
    };
    engine.preloadModel = [whisperIntegration](const std::string& path) { whisperIntegration->preloadModel(path); };
    engine.transcribe = [whisperIntegration](const std::string& audio, const std::string& model,
                                             const std::optional<std::string>& language) {
        return whisperIntegration->transcribeUsingPreload(audio, model, language);
    };
    engine.complete = [completionService](const TranscriptionResult& r) { return completionService->processTranscription(r); };
    engine.insertText = [textService](const std::string& text) { textService->insertText(text); };

    auto& account = env.account;
    account.hasRefreshToken = [] { return KeychainService::shared()->hasRefreshToken(); };
    account.isFullyAuthenticated = [] { return AuthService::shared()->isFullyAuthenticated(); };
    account.logout = [](std::optional<Error> error) { return AuthService::shared()->logout(std::move(error)); };
    account.handleAppStart = [](std::function<void(AppStartResult)> done) { AppService::shared()->handleAppStart(std::move(done)); };
    account.enableLaunchAtLogin = [container] { return container->launchAtLoginService()->enable(); };
    account.executeWhenNetworkInitialized = [](std::function<void(bool)> closure) {
        NetworkMonitor::shared()->executeWhenInitialized(std::move(closure));
    };
    account.makeUpdater = [] {
        return std::make_shared<AppUpdater>(AppUpdater::Dependencies{
            .versionCheck = [](auto done) { APIService::shared()->checkVersion(std::move(done)); },
            .userDriver = std::make_shared<UpdateDialog>(),
        });
    };
    account.terminate = [] { QApplication::quit(); };

    auto& windows = env.windows;
    windows.statusIndicatorViewModel = std::make_shared<StatusIndicatorViewModel>();
    windows.makeStatusBar = [](std::weak_ptr<StatusBarActionDelegate> d) { return StatusBarController::make(std::move(d)); };
    windows.makeIndicator = [](std::shared_ptr<StatusIndicatorViewModel> vm) {
        return std::make_shared<StatusIndicatorWindowController>(std::move(vm));
    };
    windows.windowContents = true;

    env.userDefaults = UserDefaults::standard();
    env.logger = Logger::shared();
    return env;
}

std::vector<std::string> AppDelegate::Environment::missing() const {
    const std::pair<const char*, bool> required[] = {
        {"hotkeys.startHotkeyMonitoring", bool(hotkeys.startHotkeyMonitoring)},
        {"hotkeys.addHotKey", bool(hotkeys.addHotKey)},
        {"hotkeys.removeHotKey", bool(hotkeys.removeHotKey)},
        {"hotkeys.grabHotKey", bool(hotkeys.grabHotKey)},
        {"hotkeys.teardownHotkeys", bool(hotkeys.teardownHotkeys)},
        {"hotkeys.recordingHotkeyPreset", bool(hotkeys.recordingHotkeyPreset)},
        {"permissions.hasAccessibility", bool(permissions.hasAccessibility)},
        {"permissions.hasMicrophone", bool(permissions.hasMicrophone)},
        {"permissions.checkAndPromptAccessibility", bool(permissions.checkAndPromptAccessibility)},
        {"permissions.checkAndPromptMicrophone", bool(permissions.checkAndPromptMicrophone)},
        {"recorder.isRecording", bool(recorder.isRecording)},
        {"recorder.startRecorder", bool(recorder.startRecorder)},
        {"recorder.stopRecorder", bool(recorder.stopRecorder)},
        {"recorder.setLevelHandlers", bool(recorder.setLevelHandlers)},
        {"recorder.preWarmAudioEngine", bool(recorder.preWarmAudioEngine)},
        {"engine.selectedPreset", bool(engine.selectedPreset)},
        {"engine.modelPresets", bool(engine.modelPresets)},
        {"engine.setSelectedPreset", bool(engine.setSelectedPreset)},
        {"engine.modelLocation", bool(engine.modelLocation)},
        {"engine.preloadModel", bool(engine.preloadModel)},
        {"engine.transcribe", bool(engine.transcribe)},
        {"engine.complete", bool(engine.complete)},
        {"engine.insertText", bool(engine.insertText)},
        {"account.hasRefreshToken", bool(account.hasRefreshToken)},
        {"account.isFullyAuthenticated", bool(account.isFullyAuthenticated)},
        {"account.logout", bool(account.logout)},
        {"account.handleAppStart", bool(account.handleAppStart)},
        {"account.enableLaunchAtLogin", bool(account.enableLaunchAtLogin)},
        {"account.executeWhenNetworkInitialized", bool(account.executeWhenNetworkInitialized)},
        {"account.makeUpdater", bool(account.makeUpdater)},
        {"account.terminate", bool(account.terminate)},
        {"windows.statusIndicatorViewModel", bool(windows.statusIndicatorViewModel)},
        // The splash is optional only as a pair: one of them alone is a half-wired replacement.
        {"windows.showSplash", bool(windows.showSplash) || !windows.closeSplash},
        {"windows.closeSplash", bool(windows.closeSplash) || !windows.showSplash},
        {"userDefaults", bool(userDefaults)},
        {"logger", bool(logger)},
    };
    std::vector<std::string> names;
    for (const auto& [name, set] : required)
        if (!set) names.emplace_back(name);
    return names;
}

std::shared_ptr<AppDelegate> AppDelegate::make() { return make(Environment::live()); }

std::shared_ptr<AppDelegate> AppDelegate::make(Environment environment) {
    // A collaborator left out is a wiring mistake: it is named here, at the start, rather than
    // answering "no" in the middle of a dictation.
    if (const auto names = environment.missing(); !names.empty()) {
        std::string list;
        for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
        throw std::invalid_argument("AppDelegate environment: " + list + (names.size() == 1 ? " is" : " are") +
                                    " missing");
    }
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(environment)));
}

AppDelegate::AppDelegate(Environment environment)
    : env_(std::move(environment)),
      userDefaults_(env_.userDefaults),
      statusIndicatorViewModel_(env_.windows.statusIndicatorViewModel),
      failedRecordings_(env_.recorder.failedRecordingsFolder) {}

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
    env_.logger->log(message, LogCategory::defaultCategory, level);
}

bool AppDelegate::isCancelledOperation() const { return dictations_.isCancelled(dictations_.current()); }

}  // namespace zd
