#include "shell/app_delegate.h"

#include <QApplication>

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

}  // namespace zd
