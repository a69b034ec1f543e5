#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/settings.h"
#include "shell/app_services.h"
#include "shell/app_session.h"
#include "shell/app_windows.h"
#include "shell/desktop_notifier.h"
#include "shell/status_indicator_window_controller.h"
#include "support/fake_dictation_machine.h"

// Header-only: the support library sits below the application layer this fake is made for.
namespace zd::test {

// The application delegate's machine, scripted: the dictation road's machine and a signed-in
// account whose start-up check answers at once. No tray, no splash window and no network monitor
// answer: a test that wants one sets that field of windows()'s result itself.
class FakeAppEnvironment : public FakeDictationMachine, public AppSession {
public:
    // Keeps its model file, settings and recordings in `dir`, made when missing.
    explicit FakeAppEnvironment(const std::filesystem::path& dir)
        : FakeDictationMachine(dir), settings(std::make_shared<Settings>(dir, "defaults")) {}

    AppServices services() {
        return {road(), *this, *this, *settings, *bus, nullptr};
    }
    AppWindows windows() {
        AppWindows windows;
        windows.notifier = notifier;
        windows.makeIndicator = [this](std::shared_ptr<StatusIndicatorViewModel> vm) {
            ++indicatorsMade;
            return std::make_shared<StatusIndicatorWindowController>(std::move(vm), nullptr);
        };
        windows.showSplash = [this] { splashUp = true; };
        windows.closeSplash = [this] { splashUp = false; };
        return windows;
    }

    // AppSession
    bool hasRefreshToken() override { return signedIn; }
    bool isFullyAuthenticated() override { return signedIn; }
    std::expected<void, Error> logout(std::optional<Error>) override {
        ++logouts;
        signedIn = false;
        return {};
    }
    void handleAppStart(std::function<void(AppStartResult)> done) override {
        done(AppStartResult(!startAsksLogout, std::nullopt, startAsksLogout));
    }
    std::expected<void, Error> enableLaunchAtLogin() override { return {}; }
    void executeWhenNetworkInitialized(std::function<void(bool)>) override {}  // never answers
    std::shared_ptr<AppUpdater> makeUpdater() override { return nullptr; }
    void terminate() override { ++terminations; }

    std::shared_ptr<Settings> settings;
    // The desktop's notifications, as the root hands them (lastNotice() tells the last).
    std::shared_ptr<DesktopNotifier> notifier = std::make_shared<DesktopNotifier>(logger);
    bool signedIn = true, startAsksLogout = false, splashUp = false;
    std::atomic<int> logouts{0}, indicatorsMade{0}, terminations{0};
};

}  // namespace zd::test
