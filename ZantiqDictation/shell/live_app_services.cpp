#include "shell/live_app_services.h"

#include <QApplication>

#include "dictation/live_dictation_services.h"
#include "engine/hot_key_manager.h"
#include "engine/hotkey_service.h"
#include "engine/model_preset_service.h"
#include "engine/permission_service.h"
#include "foundation/app_updater.h"
#include "foundation/logger.h"
#include "foundation/launch_at_login_service_protocol.h"
#include "foundation/network_monitor.h"
#include "service/api_service.h"
#include "service/app_service.h"
#include "service/auth_service.h"
#include "platform/settings.h"
#include "service/keychain_service.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "shell/update_dialog.h"
#include "viewmodels/app_container.h"

namespace zd {

AppServices LiveAppServices::services() {
    // The one place the run's services are picked: the dictation's road gets them handed in.
    struct Live {
        std::shared_ptr<Settings> settings = Settings::shared();
        std::shared_ptr<LoggerProtocol> logger = Logger::shared();
        LiveDictationServices road{{AppContainer::live(), PermissionService::shared(), ModelPresetService::shared(),
                                    settings, logger}};
        LiveAppServices app;
    };
    auto live = std::make_shared<Live>();
    return AppServices{live->road.road(*live->logger), live->app, live->app, *live->settings, live};
}

AppWindows LiveAppServices::windows() {
    AppWindows windows;
    windows.makeStatusBar = [](std::weak_ptr<StatusBarActionDelegate> d) { return StatusBarController::make(std::move(d)); };
    windows.makeIndicator = [](std::shared_ptr<StatusIndicatorViewModel> vm) {
        return std::make_shared<StatusIndicatorWindowController>(std::move(vm));
    };
    windows.windowContents = true;
    return windows;
}

void LiveAppServices::startHotkeyMonitoring() { HotKeyManager::shared()->startHotkeyMonitoring(); }

void LiveAppServices::addHotKey(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress) {
    HotKeyManager::shared()->addHotKey(keyCode, modifiers, std::move(onPress));
}

void LiveAppServices::removeHotKey(std::uint16_t keyCode, std::uint64_t modifiers) {
    HotKeyManager::shared()->removeHotKey(keyCode, modifiers);
}

void LiveAppServices::grabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) {
    HotKeyManager::shared()->grabHotKey(keyCode, modifiers);
}

void LiveAppServices::ungrabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) {
    HotKeyManager::shared()->ungrabHotKey(keyCode, modifiers);
}

bool LiveAppServices::listensOnlyToGrabbedKeys() { return HotKeyManager::shared()->listensOnlyToGrabbedKeys(); }

std::optional<std::string> LiveAppServices::layoutProblem(std::uint16_t keyCode, std::uint64_t modifiers) {
    return HotKeyManager::shared()->layoutProblem(keyCode, modifiers);
}

void LiveAppServices::teardownHotkeys() { HotKeyManager::shared()->teardown(); }

std::optional<HotkeyPreset> LiveAppServices::recordingHotkeyPreset() {
    return HotkeyService::shared()->getRecordingHotkeyPreset();
}

bool LiveAppServices::hasRefreshToken() { return KeychainService::shared()->hasRefreshToken(); }

bool LiveAppServices::isFullyAuthenticated() { return AuthService::shared()->isFullyAuthenticated(); }

std::optional<std::string> LiveAppServices::keyringProblem() { return KeychainService::shared()->keyringProblem(); }

std::expected<void, Error> LiveAppServices::logout(std::optional<Error> error) {
    return AuthService::shared()->logout(std::move(error));
}

void LiveAppServices::handleAppStart(std::function<void(AppStartResult)> done) {
    AppService::shared()->handleAppStart(std::move(done));
}

std::expected<void, Error> LiveAppServices::enableLaunchAtLogin() {
    return AppContainer::live()->launchAtLoginService()->enable();
}

void LiveAppServices::executeWhenNetworkInitialized(std::function<void(bool)> closure) {
    NetworkMonitor::shared()->executeWhenInitialized(std::move(closure));
}

std::shared_ptr<AppUpdater> LiveAppServices::makeUpdater() {
    return std::make_shared<AppUpdater>(AppUpdater::Dependencies{
        .versionCheck = [](auto done) { APIService::shared()->checkVersion(std::move(done)); },
        .userDriver = std::make_shared<UpdateDialog>(),
    });
}

void LiveAppServices::terminate() { QApplication::quit(); }

}  // namespace zd
