#include "wizard/setup_wizard_services.h"

#include <cstdlib>
#include <filesystem>

#include "engine/hot_key_manager.h"
#include "engine/microphone_service.h"
#include "engine/hotkey_service.h"
#include "engine/model_preset_service.h"
#include "engine/model_storage.h"
#include "engine/permission_service.h"
#include "foundation/config_manager.h"
#include "foundation/hotkey_preset.h"
#include "foundation/logger.h"
#include "foundation/model_preset.h"
#include "platform/accessibility_trust.h"
#include "platform/audio_devices.h"
#include "platform/desktop_session.h"
#include "platform/desktop_shortcuts.h"
#include "platform/url_launcher.h"
#include "foundation/network_monitor.h"
#include "platform/http_transport.h"
#include "service/api_error.h"
#include "service/keychain_service.h"
#include "service/service_reachability.h"
#include "service/oauth_service.h"
#include "service/user_service.h"
#include "viewmodels/add_model_preset_view_model.h"

namespace zd {

SetupWizardServices SetupWizardServices::withDefaults() const {
    SetupWizardServices s = *this;
    if (!s.hotkeyService) s.hotkeyService = HotkeyService::shared();
    if (!s.fnKeyUsageSetting) s.fnKeyUsageSetting = [h = s.hotkeyService] { return h->getCurrentFnKeyUsageSetting(); };
    if (!s.hotkeyTakenByDesktop) {
        s.hotkeyTakenByDesktop = [](const HotkeyPreset& preset) {
            // GNOME and KDE keep their shortcuts in the compositor, out of reach of a grab on Xwayland.
            if (DesktopShortcuts::of(DesktopSession::current()).owner(preset.keyCode(), preset.modifiers()))
                return true;
            return HotKeyManager::shared()->availability(preset.keyCode(), preset.modifiers()) ==
                   HotKeyManager::Availability::takenByDesktop;
        };
    }
    if (!s.hasAccessibilityPermissions)
        s.hasAccessibilityPermissions = [] { return PermissionService::shared()->hasAccessibilityPermissions(); };
    if (!s.startHotkeyMonitoring) s.startHotkeyMonitoring = [] { HotKeyManager::shared()->startHotkeyMonitoring(); };
    if (!s.teardownHotkeys) s.teardownHotkeys = [] { HotKeyManager::shared()->teardown(); };
    if (!s.openAccessibilitySettings)
        s.openAccessibilitySettings = [] { return AccessibilityTrust::shared()->openSettings(); };
    // This desktop gives the fn key no action of its own (its usage setting reads 0), so the sheet
    // that asks the user to change it never opens and there is no settings page to show.
    if (!s.openKeyboardSettings) s.openKeyboardSettings = [] {};
    if (!s.microphone) s.microphone = MicrophoneAuthorization::shared();
    if (!s.microphoneInUse) {
        // From the sound server's last answer: the main thread does not wait for the server.
        s.microphoneInUse = [] { return MicrophoneService::shared()->defaultMicrophoneName(); };
    }
    if (!s.config) s.config = ConfigManager::shared();
    if (!s.checkService) {
        s.checkService = [config = s.config]() -> std::expected<void, Error> {
            const std::string address = ServiceReachability::serviceAddress(*config);
            if (!ServiceReachability::isOnThisLink(address) && !NetworkMonitor::shared()->waitForInitialization(5.0))
                return std::unexpected(Error(APIError::noNetworkConnection()));
            auto transport = HTTPTransport::makeDefault("com.zantiqdictation.servicecheck");
            return ServiceReachability::check(*config, *transport);
        };
    }
    if (!s.authorizeWithProvider)
        s.authorizeWithProvider = [](OAuthProvider p) { return OAuthService::shared()->authorizeWithProvider(p); };
    if (!s.cancelSignIn) {
        s.cancelSignIn = [](OAuthProvider p) {
            auto service = OAuthService::shared();
            if (service->hasProviderService(p)) service->providerService(p)->cancel();
        };
    }
    if (!s.hasRefreshToken) s.hasRefreshToken = [] { return KeychainService::shared()->hasRefreshToken(); };
    if (!s.fetchSignedInAccount)
        s.fetchSignedInAccount = [](std::function<void(std::optional<std::string>)> completion) {
            UserService::shared()->fetchUser([completion = std::move(completion)](APIResult<User> user) {
                completion(user ? std::optional(user->email()) : std::nullopt);
            });
        };
    if (!s.urlOpener) s.urlOpener = UrlLauncher::shared();
    if (!s.config) s.config = ConfigManager::shared();
    if (!s.logger) s.logger = Logger::shared();
    if (!s.modelPresetService) s.modelPresetService = ModelPresetService::shared();
    if (!s.makeAddModelPresetViewModel)
        s.makeAddModelPresetViewModel = [] { return std::make_shared<AddModelPresetViewModel>(); };
    if (!s.modelFileExists) {
        // The file name comes from the service: only a plain file name inside the models folder
        // is looked at.
        s.modelFileExists = [](const ModelPreset& preset) {
            auto path = ModelStorage::modelPath(preset.model());
            std::error_code ec;
            return path && std::filesystem::exists(*path, ec);
        };
    }
    if (!s.environment) {
        s.environment = [](const std::string& name) -> std::optional<std::string> {
            if (const char* value = std::getenv(name.c_str())) return std::string(value);
            return std::nullopt;
        };
    }
    return s;
}

}  // namespace zd
