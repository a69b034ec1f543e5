#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/oauth_provider.h"
#include "platform/desktop_session.h"
#include "platform/microphone_authorization.h"
#include "runtime/error.h"

namespace zd {

class AddModelPresetViewModel;
class Clipboard;
class ConfigManager;
class EventBus;
class HotkeyPreset;
class HotkeyService;
class LoggerProtocol;
class ModelPreset;
class ModelPresetServiceProtocol;
class UrlLauncher;
struct ProcessServices;

// Everything the setup steps reach outside the window. The program's root fills every one from its
// services (of()), the desktop's own backends included; tests give the ones they drive and fill
// the rest from their own helpers.
struct SetupWizardServices {
    // The run's desktop session: what the hotkey step says depends on how it hands out keys.
    DesktopSession session;
    // The bus the services announce on: the sign-in's outcome, the logout, the hotkey's grab, the
    // languages and the microphones.
    std::shared_ptr<EventBus> bus;
    std::shared_ptr<HotkeyService> hotkeyService;
    // The fn key's own system action (0: none).
    std::function<int()> fnKeyUsageSetting;
    // Whether the desktop keeps the key combination for itself (its own shortcut).
    std::function<bool(const HotkeyPreset&)> hotkeyTakenByDesktop;
    std::function<bool()> hasAccessibilityPermissions;
    std::function<void()> startHotkeyMonitoring;
    std::function<void()> teardownHotkeys;
    std::function<bool()> openAccessibilitySettings;
    // Opens the desktop's keyboard settings, where it has a page for the fn key's action.
    std::function<void()> openKeyboardSettings;
    std::shared_ptr<MicrophoneAuthorization> microphone;
    // The name of the microphone recordings come from (the desktop's default input); none when
    // there is no input.
    std::function<std::optional<std::string>()> microphoneInUse;
    // Whether the service answers at its address before a sign-in sends the browser there; the
    // error says what is wrong (no network, nothing at the address). Blocks (off the main queue).
    std::function<std::expected<void, Error>()> checkService;
    // Blocks until the provider has answered (run off the main queue).
    std::function<std::expected<void, Error>(OAuthProvider)> authorizeWithProvider;
    // Ends the provider's sign-in under way (its page left open or closed in the browser) as
    // cancelled by the user; nothing when none runs.
    std::function<void(OAuthProvider)> cancelSignIn;
    std::function<bool()> hasRefreshToken;
    // Asks the service which account is signed in; the completion gets its e-mail address (none
    // when the service cannot say), on any thread.
    std::function<void(std::function<void(std::optional<std::string>)>)> fetchSignedInAccount;
    std::shared_ptr<UrlLauncher> urlOpener;
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<LoggerProtocol> logger;
    std::shared_ptr<ModelPresetServiceProtocol> modelPresetService;
    std::function<std::shared_ptr<AddModelPresetViewModel>()> makeAddModelPresetViewModel;
    // Whether the preset's model file is in the models folder.
    std::function<bool(const ModelPreset&)> modelFileExists;
    // A variable of the process environment.
    std::function<std::optional<std::string>(const std::string&)> environment;

    // The clipboard the hotkey step's "Copy" puts a command line on.
    std::shared_ptr<Clipboard> clipboard;

    static SetupWizardServices of(const ProcessServices& process, const DesktopSession& session);
    // Whether every service is there (what the steps call unchecked).
    bool complete() const;
};

}  // namespace zd
