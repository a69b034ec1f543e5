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
#include "foundation/network_monitor.h"
#include "platform/accessibility_trust.h"
#include "platform/clipboard.h"
#include "platform/audio_devices.h"
#include "platform/desktop_session.h"
#include "platform/desktop_shortcuts.h"
#include "platform/http_transport.h"
#include "platform/url_launcher.h"
#include "service/api_error.h"
#include "service/api_service.h"
#include "service/keychain_service.h"
#include "service/oauth_service.h"
#include "service/service_reachability.h"
#include "service/user_service.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "viewmodels/process_services.h"

namespace zd {

SetupWizardServices SetupWizardServices::of(const ProcessServices& process, const DesktopSession& session) {
    SetupWizardServices s;
    s.session = session;
    s.bus = process.bus;
    s.hotkeyService = process.hotkeys;
    s.hotkeyTakenByDesktop = [manager = process.hotKeyManager, family = session.family](const HotkeyPreset& preset) {
        // GNOME and KDE keep their shortcuts in the compositor, out of reach of a grab on Xwayland;
        // read at each question, as the user may change them meanwhile.
        if (DesktopShortcuts::of(family).owner(preset.keyCode(), preset.modifiers())) return true;
        return manager->availability(preset.keyCode(), preset.modifiers()) == HotKeyManager::Availability::takenByDesktop;
    };
    s.hasAccessibilityPermissions = [permissions = process.permissions] {
        return permissions->hasAccessibilityPermissions();
    };
    s.startHotkeyMonitoring = [manager = process.hotKeyManager] { manager->startHotkeyMonitoring(); };
    s.teardownHotkeys = [manager = process.hotKeyManager] { manager->teardown(); };
    s.config = process.config;
    s.checkService = [config = process.config, network = process.network]() -> std::expected<void, Error> {
        const std::string address = ServiceReachability::serviceAddress(*config);
        if (!ServiceReachability::isOnThisLink(address) && !network->waitForInitialization(5.0))
            return std::unexpected(Error(APIError::noNetworkConnection()));
        auto transport = HTTPTransport::makeDefault("com.zantiqdictation.servicecheck");
        return ServiceReachability::check(*config, *transport);
    };
    s.authorizeWithProvider = [oauth = process.oauth](OAuthProvider p) { return oauth->authorizeWithProvider(p); };
    s.cancelSignIn = [oauth = process.oauth](OAuthProvider p) {
        if (oauth->hasProviderService(p)) oauth->providerService(p)->cancel();
    };
    s.hasRefreshToken = [keychain = process.keychain] { return keychain->hasRefreshToken(); };
    s.fetchSignedInAccount = [user = process.user](std::function<void(std::optional<std::string>)> completion) {
        user->fetchUser([completion = std::move(completion)](APIResult<User> user) {
            completion(user ? std::optional(user->email()) : std::nullopt);
        });
    };
    s.logger = process.logger;
    s.clipboard = process.clipboard;
    s.fnKeyUsageSetting = [hotkeys = process.hotkeys] { return hotkeys->getCurrentFnKeyUsageSetting(); };
    s.openAccessibilitySettings = [trust = process.accessibilityTrust] { return trust->openSettings(); };
    // This desktop gives the fn key no action of its own (its usage setting reads 0), so the sheet
    // that asks the user to change it never opens and there is no settings page to show.
    s.openKeyboardSettings = [] {};
    s.microphone = process.microphoneAuthorization;
    s.urlOpener = process.urlLauncher;
    // From the sound server's last answer: the main thread does not wait for the server.
    s.microphoneInUse = [microphones = process.microphones] { return microphones->defaultMicrophoneName(); };
    // The file name comes from the service: only a plain file name inside the models folder is
    // looked at.
    s.modelFileExists = [config = process.config](const ModelPreset& preset) {
        auto path = ModelStorage::modelPath(config.get(), preset.model());
        std::error_code ec;
        return path && std::filesystem::exists(*path, ec);
    };
    s.environment = [](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str())) return std::string(value);
        return std::nullopt;
    };
    s.modelPresetService = process.presets;
    s.makeAddModelPresetViewModel = [api = process.api, presets = process.presets, config = process.config,
                                     logger = process.logger] {
        return AddModelPresetViewModel::make(api, presets, logger, config);
    };
    return s;
}

bool SetupWizardServices::complete() const {
    return bus && hotkeyService && fnKeyUsageSetting && hotkeyTakenByDesktop && hasAccessibilityPermissions &&
           startHotkeyMonitoring && teardownHotkeys && openAccessibilitySettings && openKeyboardSettings && microphone &&
           microphoneInUse && checkService && authorizeWithProvider && cancelSignIn && hasRefreshToken &&
           fetchSignedInAccount && urlOpener && config && logger && modelPresetService && makeAddModelPresetViewModel &&
           modelFileExists && environment && clipboard;
}

}  // namespace zd
