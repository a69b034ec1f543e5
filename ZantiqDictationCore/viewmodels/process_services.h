#pragma once

#include <memory>

namespace zd {

class APIService;
class AccessibilityBackend;
class AccessibilityTrust;
class AudioCapture;
class Clipboard;
class KeyPoster;
class MicrophoneAuthorization;
class MicrophoneService;
class RecordingVolumes;
class RichText;
class Workspace;
class AppContainer;
class AppService;
class AuthService;
class ConfigManager;
class EventBus;
class HotKeyManager;
class HotkeyService;
class KeychainService;
class LoggerProtocol;
class ModelPresetService;
class NetworkMonitor;
class OAuthService;
class PermissionService;
class Settings;
class UrlLauncher;
class UserService;

// The process's services, each built once by the program's root (LiveAppServices) in the order
// they need each other and handed what it needs through its constructor. The root keeps this and
// hands its members on; nothing else reads it. Members are fixed once built, so they may be read
// from any thread.
struct ProcessServices {
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<LoggerProtocol> logger;
    std::shared_ptr<Settings> settings;
    // The one bus of the run: every service and view that announces or observes is handed it.
    std::shared_ptr<EventBus> bus;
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
    std::shared_ptr<AccessibilityTrust> accessibilityTrust;
    std::shared_ptr<MicrophoneAuthorization> microphoneAuthorization;
    std::shared_ptr<UrlLauncher> urlLauncher;
    // The recorder's capture and the volumes it lowers and raises.
    std::shared_ptr<AudioCapture> audioCapture;
    std::shared_ptr<RecordingVolumes> recordingVolumes;
};

}  // namespace zd
