#pragma once

#include "dictation/hotkey_registry.h"
#include "shell/app_services.h"
#include "shell/app_session.h"
#include "shell/app_windows.h"

namespace zd {

// The machine's side of the application delegate's launch, set-up and logout: the shared hotkey
// manager and hotkey setting, the account services, the launch-at-login service, the network
// monitor and the updater with its dialog. Main thread.
class LiveAppServices : public HotkeyRegistry, public AppSession {
public:
    // The live services of the whole application, built once and kept by their owner: these
    // services, the dictation road's, the standard settings and the shared logger.
    static AppServices services();
    // The tray, the floating indicator and the windows' real contents.
    static AppWindows windows();

    // HotkeyRegistry
    void startHotkeyMonitoring() override;
    void addHotKey(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress) override;
    void removeHotKey(std::uint16_t keyCode, std::uint64_t modifiers) override;
    void grabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) override;
    void ungrabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) override;
    bool listensOnlyToGrabbedKeys() override;
    void teardownHotkeys() override;
    std::optional<HotkeyPreset> recordingHotkeyPreset() override;
    std::optional<std::string> layoutProblem(std::uint16_t keyCode, std::uint64_t modifiers) override;

    // AppSession
    bool hasRefreshToken() override;
    bool isFullyAuthenticated() override;
    std::optional<std::string> keyringProblem() override;
    std::expected<void, Error> logout(std::optional<Error> error) override;
    void handleAppStart(std::function<void(AppStartResult)> done) override;
    std::expected<void, Error> enableLaunchAtLogin() override;
    void executeWhenNetworkInitialized(std::function<void(bool)> closure) override;
    std::shared_ptr<AppUpdater> makeUpdater() override;
    void terminate() override;
};

}  // namespace zd
