#pragma once

#include <memory>

#include "dictation/hotkey_registry.h"
#include "foundation/logger.h"
#include "platform/desktop_session.h"
#include "platform/linux/desktop_backends.h"
#include "shell/app_services.h"
#include "shell/app_session.h"
#include "shell/app_windows.h"
#include "viewmodels/process_services.h"

namespace zd {

class DesktopNotifier;
class LiveDictationServices;

// The program's root: builds the process's services once, in the order they need each other,
// hands each what it needs through its constructor, and owns them for the whole run. It is also
// the machine's side of the application delegate's launch, set-up and logout: the hotkey manager
// and hotkey setting, the account services, the launch-at-login service, the network monitor and
// the updater with its dialog. Made by main; main thread. At its end it frees its services, then
// stops the backends' threads (see BackendThreads).
class LiveAppServices : public HotkeyRegistry, public AppSession, public std::enable_shared_from_this<LiveAppServices> {
public:
    // Builds every service for this run's desktop `session`, logging through `logger`.
    static std::shared_ptr<LiveAppServices> make(const DesktopSession& session, std::shared_ptr<Logger> logger);
    ~LiveAppServices() override;

    // The live services of the whole application: these, the dictation road's, the settings and
    // the logger; they keep this root alive.
    AppServices services();
    // The tray, the floating indicator and the windows' real contents, over these services.
    AppWindows windows();
    const ProcessServices& process() const { return *process_; }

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

private:
    LiveAppServices(BackendThreads threads, std::shared_ptr<const ProcessServices> process, DesktopSession session);

    // First, so that it goes last.
    BackendThreads threads_;
    std::shared_ptr<const ProcessServices> process_;
    DesktopSession session_;
    std::shared_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<LiveDictationServices> road_;
};

}  // namespace zd
