#pragma once

#include <memory>

namespace zd {

class APIService;
class AccessibilityBackend;
class Clipboard;
class KeyPoster;
class MicrophoneService;
class RichText;
class Workspace;
class AppContainer;
class AppService;
class AuthService;
class ConfigManager;
class HotKeyManager;
class HotkeyService;
class KeychainService;
class LoggerProtocol;
class ModelPresetService;
class NetworkMonitor;
class OAuthService;
class PermissionService;
class Settings;
class UserService;

// The process's services, each built once by the program's root (LiveAppServices) in the order
// they need each other and handed what it needs through its constructor. The dictation, engine
// and service code never reads this: it is handed its services. Windows and view models that are
// not handed theirs yet read the root's here (installed()). Members are fixed once installed, so
// they may be read from any thread.
struct ProcessServices {
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<LoggerProtocol> logger;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<KeychainService> keychain;
    std::shared_ptr<APIService> api;
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<AppService> app;
    std::shared_ptr<UserService> user;
    std::shared_ptr<OAuthService> oauth;
    std::shared_ptr<ModelPresetService> presets;
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<HotKeyManager> hotKeyManager;
    std::shared_ptr<PermissionService> permissions;
    std::shared_ptr<NetworkMonitor> network;
    std::shared_ptr<MicrophoneService> microphones;
    std::shared_ptr<AppContainer> container;
    // The desktop's backends, made from this run's session.
    std::shared_ptr<AccessibilityBackend> accessibility;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<KeyPoster> keyPoster;
    std::shared_ptr<RichText> richText;
    std::shared_ptr<Workspace> workspace;

    // The root's services from now on; main thread, before any window exists.
    static void install(std::shared_ptr<const ProcessServices> services);
    // The installed services; in a process without a root (the tests), none: every member null.
    static const ProcessServices& installed();
};

}  // namespace zd
