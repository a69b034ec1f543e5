#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event_bus.h"
#include "platform/desktop_session.h"
#include "shell/menu_model.h"

namespace zd {

class DesktopNotifier;
class LoggerProtocol;
class StatusBarActionDelegate;
class HotkeyService;
class ModelPresetServiceProtocol;

// The application's tray item: its icon shows whether a dictation records, its menu (built from
// MenuModel) starts and stops dictation, picks the language and opens the windows. Every command
// goes to the action delegate. What it tells the user goes through `notifier`; `session` is the
// run's desktop session, whose way of giving the program its hotkey the no-tray notice names. It
// follows the hotkey's and the languages' changes announced on `bus`.
class StatusBarController : public std::enable_shared_from_this<StatusBarController> {
public:
    static std::shared_ptr<StatusBarController> make(std::weak_ptr<StatusBarActionDelegate> actionDelegate,
                                                     std::shared_ptr<HotkeyService> hotkeys,
                                                     std::shared_ptr<ModelPresetServiceProtocol> presets,
                                                     std::shared_ptr<EventBus> bus,
                                                     std::shared_ptr<DesktopNotifier> notifier,
                                                     std::shared_ptr<LoggerProtocol> logger, DesktopSession session);
    ~StatusBarController();
    StatusBarController(const StatusBarController&) = delete;
    StatusBarController& operator=(const StatusBarController&) = delete;

    bool isRecording() const { return isRecording_; }
    void setIsRecording(bool value);
    bool needsRefresh() const { return needsRefresh_; }

    // The tray tooltip tells when the desktop keeps the recording hotkey for itself (the program
    // still hears it). Main thread.
    // Also tells when the keyboard's layout leaves the hotkey no keys (`layoutProblem`, in words),
    // once per hotkey and layout problem, again after a layout that works.
    void updateHotkeyAvailability(const HotkeyPreset& grabbed, bool takenByDesktop, bool boundByUser,
                                  const std::string& notBoundByDesktop = {}, const std::string& layoutProblem = {});

    void invalidateMenu();
    void rebuildMenu();

    // A message in the tray's own balloon, which stays until clicked: for a desktop whose
    // notification service cannot be reached. False where no tray shows the icon, which then
    // shows no balloon either. Main thread.
    bool showNotification(const std::string& title, const std::string& message);

    // Said once per run when the desktop has no tray to show the icon in.
    static constexpr const char* noTrayTitle = "Zantiq Dictation is running without a tray icon";
    // What it says, true to how the session's desktop gives the program its hotkey: the
    // applications menu's entry where the program is installed with one, else the command that
    // starts it again. Pure.
    static std::string noTrayMessage(const DesktopSession& session, bool hasMenuEntry = true);
    struct Notice {
        std::string title, message;
    };
    // The last notification shown, for inspection.
    const std::optional<Notice>& lastNotification() const { return lastNotification_; }

    // The menu as last built, and the tray icon's state, for inspection.
    const std::vector<MenuEntry>& menuModel() const { return menuModel_; }
    bool isTemplateIcon() const { return isTemplateIcon_; }
    QSystemTrayIcon& statusItem() { return statusItem_; }
    QMenu* menu() const { return menu_.get(); }

    // A click on the tray icon: the left (primary) click opens the same menu as the right one, as
    // Linux trays do; the tray itself opens the menu on a right click.
    void handleActivated(QSystemTrayIcon::ActivationReason reason);

    // Runs the menu action of that name, as choosing its item does.
    void perform(const std::string& action, const std::optional<std::string>& representedObject = std::nullopt);

    void handleToggleDictation();
    void handleOpenSetup();
    void handleOpenPreferences();
    void handleOpenModelPreferences();
    void handleOpenAddModelPreferences();
    void handleOpenHelp();
    void handleLanguageSelected(const std::optional<std::string>& representedObject);
    void handleCheckForUpdates();
    void handleQuit();
    void handleShowFeedback();

private:
    StatusBarController(std::weak_ptr<StatusBarActionDelegate> actionDelegate, std::shared_ptr<HotkeyService> hotkeys,
                        std::shared_ptr<ModelPresetServiceProtocol> presets, std::shared_ptr<EventBus> bus,
                        std::shared_ptr<DesktopNotifier> notifier, std::shared_ptr<LoggerProtocol> logger,
                        DesktopSession session);
    void setupIcon();
    void setupObservers();
    void tellOnceThatNoTrayIsThere();
    void openPreferences(int tab, bool isAddingPreset);
    void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries);

    QSystemTrayIcon statusItem_;
    std::weak_ptr<StatusBarActionDelegate> actionDelegate_;
    bool needsRefresh_ = true;
    bool isRecording_ = false;
    bool isTemplateIcon_ = true;
    std::shared_ptr<HotkeyService> hotkeys_;
    std::shared_ptr<ModelPresetServiceProtocol> presets_;
    std::shared_ptr<EventBus> bus_;
    std::shared_ptr<DesktopNotifier> notifier_;
    std::shared_ptr<LoggerProtocol> logger_;
    DesktopSession session_;
    std::vector<MenuEntry> menuModel_;
    std::unique_ptr<QMenu> menu_;
    std::vector<EventBus::Token> observers_;
    std::optional<Notice> lastNotification_;
    std::optional<HotkeyPreset> toldTakenHotkey_;
    std::optional<HotkeyPreset> toldUnboundHotkey_;
    std::optional<std::pair<HotkeyPreset, std::string>> toldLayoutProblem_;
    // The hotkey the tooltip and the notices speak of: another one stored makes them stale.
    std::optional<HotkeyPreset> toldAbout_;
};

}  // namespace zd
