/*
 * Runs the application's tray item. `make` builds the controller inside a shared_ptr, then wires
 * the tray click, the bus observers and the first menu. The observers and menu actions capture
 * weak pointers, so they stop working once the controller is gone. Hotkey-grab announcements set
 * the tooltip and send notices under one topic, and the told* fields keep each notice to once per
 * hotkey. A newly stored recording hotkey withdraws those notices and clears that memory. The menu
 * is rebuilt from MenuModel only while `needsRefresh_` is set. Each chosen item reaches the action
 * delegate by name through `perform`.
 */
#include "shell/status_bar_controller.h"

#include <QAction>
#include <QCursor>
#include <QIcon>

#include "engine/hot_key_manager.h"
#include "engine/hotkey_service.h"
#include "engine/model_preset_service.h"
#include "platform/app_resources.h"
#include "platform/key_map.h"
#include "foundation/logger_protocol.h"
#include "shell/desktop_notifier.h"
#include "shell/status_bar_action_delegate.h"

namespace zd {

namespace {

// The notices about the recording hotkey in use: another hotkey chosen takes them away.
constexpr const char* kHotkeyTopic = "recording hotkey";

// No key equivalent means no shortcut at all. A single space maps to Key_Space. Any other string
// counts only by its first character, upper-cased: "d" with the command flag becomes 'D' | META.
QKeySequence keySequence(const MenuEntry& entry) {
    if (entry.keyEquivalent.empty()) return {};
    int key = entry.keyEquivalent == " " ? int(Qt::Key_Space) : int(QChar(entry.keyEquivalent[0]).toUpper().unicode());
    // Shift, Control, Option and Command of the stored mask; Option is Alt and Command is Super (Meta).
    if (entry.keyModifiers & KeyMap::shiftFlag) key |= Qt::SHIFT;
    if (entry.keyModifiers & KeyMap::controlFlag) key |= Qt::CTRL;
    if (entry.keyModifiers & KeyMap::optionFlag) key |= Qt::ALT;
    if (entry.keyModifiers & KeyMap::commandFlag) key |= Qt::META;
    return QKeySequence(key);
}

}  // namespace

// The constructor is private because `setupObservers` and `fillMenu` call `weak_from_this`, which
// only works once a shared_ptr owns the object. That is why the wiring runs here, after the
// shared_ptr exists, and not in the constructor.
std::shared_ptr<StatusBarController> StatusBarController::make(std::weak_ptr<StatusBarActionDelegate> actionDelegate,
                                                               std::shared_ptr<HotkeyService> hotkeys,
                                                               std::shared_ptr<ModelPresetServiceProtocol> presets,
                                                               std::shared_ptr<EventBus> bus,
                                                               std::shared_ptr<DesktopNotifier> notifier,
                                                               std::shared_ptr<LoggerProtocol> logger,
                                                               DesktopSession session) {
    std::shared_ptr<StatusBarController> controller(
        new StatusBarController(std::move(actionDelegate), std::move(hotkeys), std::move(presets), std::move(bus),
                                std::move(notifier), std::move(logger), std::move(session)));
    controller->setupIcon();
    std::weak_ptr<StatusBarController> weak = controller;
    // The tray item is the connection's context, so the connection ends with the controller's own
    // member. The weak lock also skips calls during teardown.
    QObject::connect(&controller->statusItem_, &QSystemTrayIcon::activated, &controller->statusItem_,
                     [weak](QSystemTrayIcon::ActivationReason reason) {
                         if (auto self = weak.lock()) self->handleActivated(reason);
                     });
    controller->setupObservers();
    // `needsRefresh_` starts true, so this first call really builds the menu.
    controller->rebuildMenu();
    // Shown even with no tray on the desktop: the icon appears once a tray host starts.
    controller->statusItem_.show();
    // This is checked only once, at creation. A tray that disappears later is not reported.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) controller->tellOnceThatNoTrayIsThere();
    return controller;
}

// `told` is a function-level static, so it holds for the whole process, not per controller. A
// second controller made without a tray says nothing.
void StatusBarController::tellOnceThatNoTrayIsThere() {
    static bool told = false;
    if (told) return;
    told = true;
    logger_->info("No system tray on this desktop: the tray icon shows once a tray appears");
    std::error_code ec;
    // When the link cannot be read, `ec` is set and `menuEntry` is false. For example,
    // /usr/bin/prog leads to a check for /usr/share/applications/<application id>.desktop.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The installed menu entry lies beside the program's shared files; a run from the build tree
    // has none.
    const bool menuEntry = !ec && std::filesystem::exists(program.parent_path().parent_path() / "share" / "applications" /
                                                             (std::string(AppResources::kApplicationId) + ".desktop"), ec);
    notifier_->notify({noTrayTitle, noTrayMessage(session_, menuEntry)});
}

// The hotkey sentence depends on the session. Only the X11-record variant ends in a newline,
// because it ends with a command. The following text then starts on a fresh line and gets no
// leading space.
std::string StatusBarController::noTrayMessage(const DesktopSession& session, bool hasMenuEntry) {
    std::string hotkey = "The recording hotkey dictates as usual.";
    if (session.isWayland() && session.hotkeyKeys == DesktopSession::HotkeyKeys::globalShortcutsPortal) {
        hotkey = "The recording hotkey dictates in every program once the desktop has bound it as a shortcut "
                 "(you are told if it does not).";
    } else if (session.isWayland() && session.hotkeyKeys == DesktopSession::HotkeyKeys::x11Record) {
        hotkey = "The recording hotkey reaches Zantiq Dictation only while an X11 program has the keyboard; to "
                 "dictate in every program, bind a key to this command in the desktop's keyboard shortcut settings:\n" +
                 AppResources::programCommand("--toggle") + "\n";
    }
    // Each command on a line of its own, as it runs when pasted into a terminal.
    const std::string start = "This desktop shows no tray icons. " + hotkey +
                              (hotkey.ends_with('\n') ? "" : " ") + "To open Preferences, Help or Quit, start Zantiq Dictation again";
    // With a menu entry the user is sent there; otherwise the exact commands for Preferences and
    // Quit are listed.
    if (hasMenuEntry)
        return start + " from the applications menu; its entry also offers Dictate, Preferences and Quit.";
    return start + ". This command opens Preferences:\n" + AppResources::programCommand("") +
           "\nand this one quits Zantiq Dictation:\n" + AppResources::programCommand("--quit");
}

StatusBarController::StatusBarController(std::weak_ptr<StatusBarActionDelegate> actionDelegate,
                                         std::shared_ptr<HotkeyService> hotkeys,
                                         std::shared_ptr<ModelPresetServiceProtocol> presets,
                                         std::shared_ptr<EventBus> bus,
                                         std::shared_ptr<DesktopNotifier> notifier,
                                         std::shared_ptr<LoggerProtocol> logger, DesktopSession session)
    : actionDelegate_(std::move(actionDelegate)),
      hotkeys_(std::move(hotkeys)),
      presets_(std::move(presets)),
      bus_(std::move(bus)),
      notifier_(std::move(notifier)),
      logger_(std::move(logger)),
      session_(std::move(session)) {
    statusItem_.setToolTip("Zantiq Dictation");
}

// The bus tokens are removed first, so no queued observer fires on a half-destroyed controller.
// The menu is detached from the item before `menu_` is destroyed along with the other members.
StatusBarController::~StatusBarController() {
    for (const auto& token : observers_) bus_->remove(token);
    statusItem_.hide();  // removes the item from the tray
    statusItem_.setContextMenu(nullptr);
}

// `isTemplateIcon_` is the inverse of recording, as `setIsRecording` sets it.
void StatusBarController::setupIcon() {
    // Two variants of the one image: the monochrome template and the coloured recording form.
    statusItem_.setIcon(QIcon(isTemplateIcon_ ? ":/images/MenuBarIcon.svg" : ":/images/MenuBarIconRecording.svg"));
}

// Each token is kept in `observers_` so that the destructor can remove it from the bus.
void StatusBarController::setupObservers() {
    std::weak_ptr<StatusBarController> weak = weak_from_this();
    observers_.push_back(bus_->observe(
        HotKeyManager::hotKeyGrabDidChange, TaskQueue::mainLoop(), [weak](const HotKeyManager::GrabChange& grab) {
            if (auto self = weak.lock())
                self->updateHotkeyAvailability(HotkeyPreset(grab.keyCode, grab.modifiers), grab.takenByDesktop,
                                               grab.boundByUser, grab.notBoundByDesktop, grab.layoutProblem);
        }));
    // Another hotkey chosen: what was said about the one before no longer holds.
    observers_.push_back(bus_->observe(
        HotkeyService::recordingHotkeyDidChange, TaskQueue::mainLoop(), [weak](const HotkeyService::Change& change) {
            auto self = weak.lock();
            if (!self) return;
            // A missing preset counts as Fn with no modifiers, the same default
            // `updateHotkeyAvailability` uses, so the two compare alike.
            const HotkeyPreset now = change.newPreset.value_or(HotkeyPreset(KeyMap::keyCodeFn, 0));
            // An empty `toldAbout_` never equals `now`, so with nothing told yet the reset below
            // still runs, harmlessly.
            if (self->toldAbout_ == now) return;  // the same hotkey stored again
            // Every hotkey notice carries `kHotkeyTopic`, so a single withdraw removes them all.
            // Resetting the tooltip and the taken/layout memories lets the new hotkey be told
            // afresh.
            self->notifier_->withdraw(kHotkeyTopic);
            self->toldAbout_.reset();
            self->statusItem_.setToolTip(QString("Zantiq Dictation"));
            self->toldTakenHotkey_.reset();
            self->toldLayoutProblem_.reset();
        }));
    // A change to the preset list or to the selection both mark the menu stale, because the
    // language submenu shows both.
    for (const auto* event : {&ModelPresetService::modelPresetsDidChange, &ModelPresetService::selectedPresetDidChange}) {
        observers_.push_back(bus_->observe(
            *event, TaskQueue::mainLoop(), [weak] {
                if (auto self = weak.lock()) self->invalidateMenu();
            }));
    }
}

// Announcements for a hotkey other than the stored recording one are dropped. A layout problem
// takes precedence and returns early, so the taken and unbound notices wait until the layout
// works. Otherwise the tooltip ranks boundByUser above takenByDesktop above the plain title.
void StatusBarController::updateHotkeyAvailability(const HotkeyPreset& grabbed, bool takenByDesktop,
                                                   bool boundByUser, const std::string& notBoundByDesktop,
                                                   const std::string& layoutProblem) {
    // Only the recording hotkey is grabbed; an announcement about an older one is stale.
    const auto recording = hotkeys_->getRecordingHotkeyPreset().value_or(HotkeyPreset(KeyMap::keyCodeFn, 0));
    if (recording != grabbed) return;
    const std::string key = HotkeyService::getHotkeyRepresentation(grabbed);
    // This is set even when no notice follows, so storing the same hotkey again later does not
    // clear the tooltip.
    toldAbout_ = grabbed;
    if (!layoutProblem.empty()) {
        statusItem_.setToolTip(QString::fromStdString("Zantiq Dictation: the hotkey " + key +
                                                      " does not work with the keyboard layout in use"));
        // The memory holds the hotkey and the problem text together. The same hotkey with a
        // different problem is told again.
        const auto told = std::make_pair(grabbed, layoutProblem);
        if (toldLayoutProblem_ == told) return;
        toldLayoutProblem_ = told;
        notifier_->notify(
            {"The hotkey " + key + " does not work with this keyboard layout",
             "Pressing it does not start a dictation: " + layoutProblem +
                 ". Switch to another keyboard layout, or choose another hotkey in Setup (or start Zantiq Dictation "
                 "with --setup).",
             true, kHotkeyTopic});
        return;
    }
    // A layout that works again: a later problem is told again.
    toldLayoutProblem_.reset();
    // The desktop was asked to bind the hotkey as its shortcut and did not: told once per hotkey.
    if (!notBoundByDesktop.empty() && toldUnboundHotkey_ != grabbed) {
        // This is remembered separately from the layout and taken memories. It is not reset by a
        // working layout, so it stays once per hotkey.
        toldUnboundHotkey_ = grabbed;
        notifier_->notify({"The hotkey " + key + " is not bound", notBoundByDesktop, true, kHotkeyTopic});
    }
    // A hotkey that is only taken by the desktop still dictates, yet it is notified just like one
    // bound by the user.
    const bool unavailable = takenByDesktop || boundByUser;
    // Bound to the user's own command, the hotkey is unavailable; taken by the desktop, it still
    // starts a dictation and the desktop's action comes with it.
    statusItem_.setToolTip(boundByUser      ? QString::fromStdString("Zantiq Dictation: the hotkey " + key +
                                                                     " is unavailable, the desktop uses it")
                           : takenByDesktop ? QString::fromStdString("Zantiq Dictation: the desktop also uses the hotkey " + key)
                                            : QString("Zantiq Dictation"));
    // Told once per hotkey, also where no tray shows the tooltip.
    if (!unavailable || toldTakenHotkey_ == grabbed) return;
    // One memory serves both cases. A hotkey first reported as taken and later as bound by the
    // user is not told a second time.
    toldTakenHotkey_ = grabbed;
    // A user binding means the hotkey never starts a dictation, so the notice offers the toggle
    // command to bind instead.
    if (boundByUser) {
        notifier_->notify(
            {"The hotkey " + key + " is unavailable",
             "Your desktop's configuration binds " + key + " to a command of its own, which is left as it is, so " +
                 key + " does not start a dictation. Choose another hotkey in Setup (or start Zantiq Dictation with "
                 "--setup), or bind " + key + " there to this command:\n" + AppResources::programCommand("--toggle"),
             false, kHotkeyTopic});
        return;
    }
    // The hotkey still works here: the desktop's action comes with it, which is what the notice says.
    notifier_->notify(
        {"The desktop also uses the hotkey " + key,
         "The desktop uses " + key + " for itself: pressing it still starts and stops a dictation, and also does "
         "what the desktop gave it to do. To choose another hotkey, open Setup (or start Zantiq Dictation with --setup).",
         false, kHotkeyTopic});
}

// The icon switches to the coloured form while recording. The menu is forced stale because
// MenuModel::build takes the recording state.
void StatusBarController::setIsRecording(bool value) {
    isRecording_ = value;
    isTemplateIcon_ = !value;
    setupIcon();
    needsRefresh_ = true;
    rebuildMenu();
}

// This always rebuilds right away, because it sets the flag that `rebuildMenu` checks.
void StatusBarController::invalidateMenu() {
    needsRefresh_ = true;
    rebuildMenu();
}

// The function recurses for submenus. An item is enabled only when its entry is enabled and names
// an action, and it is checkable only while checked. The action name and object are captured by
// value, so the lambda does not depend on `entries` staying alive.
void StatusBarController::fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries) {
    std::weak_ptr<StatusBarController> weak = weak_from_this();
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case MenuEntry::Kind::separator:
                menu.addSeparator();
                break;
            case MenuEntry::Kind::submenu: {
                QMenu* sub = menu.addMenu(QString::fromStdString(entry.title));
                fillMenu(*sub, entry.children);
                break;
            }
            case MenuEntry::Kind::item: {
                QAction* action = menu.addAction(QString::fromStdString(entry.title));
                action->setEnabled(entry.enabled && !entry.action.empty());
                action->setCheckable(entry.checked);
                action->setChecked(entry.checked);
                action->setShortcut(keySequence(entry));
                action->setShortcutVisibleInContextMenu(true);
                if (!entry.action.empty()) {
                    // The QAction is the context, so the connection goes away when the menu that
                    // owns the action is deleted.
                    QObject::connect(action, &QAction::triggered, action,
                                     [weak, name = entry.action, object = entry.representedObject] {
                                         if (auto self = weak.lock()) self->perform(name, object);
                                     });
                }
                break;
            }
        }
    }
}

// Calls while the flag is clear do nothing. Without a hotkey service the menu is built with no
// hotkey, and without a preset service with no languages.
void StatusBarController::rebuildMenu() {
    if (!needsRefresh_) return;
    menuModel_ = MenuModel::build(isRecording_, hotkeys_ ? hotkeys_->getRecordingHotkeyPreset() : std::nullopt,
                                  presets_ ? presets_->getSortedModelPresets() : std::vector<ModelPreset>{},
                                  presets_ ? presets_->getSelectedModelPresetId() : std::nullopt);
    auto menu = std::make_unique<QMenu>();
    fillMenu(*menu, menuModel_);
    // The new menu is attached before the old one goes, so the item never points at a deleted
    // menu.
    statusItem_.setContextMenu(menu.get());
    // The old menu leaves the unique_ptr and is deleted later by the event loop. This can run from
    // a tray click or a menu action, while the old menu may still be handling events.
    if (menu_) menu_.release()->deleteLater();
    menu_ = std::move(menu);
    needsRefresh_ = false;
}

// The notice is recorded for inspection even when no balloon can be shown.
bool StatusBarController::showNotification(const std::string& title, const std::string& message) {
    lastNotification_ = Notice{title, message};
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !statusItem_.isVisible()) return false;
    statusItem_.showMessage(QString::fromStdString(title), QString::fromStdString(message), QSystemTrayIcon::Warning, 0);
    return true;
}

void StatusBarController::handleActivated(QSystemTrayIcon::ActivationReason reason) {
    // Only the primary click is handled here, and only once a menu exists. The tray opens the
    // context menu by itself on other clicks.
    if (reason != QSystemTrayIcon::Trigger || !menu_) return;
    rebuildMenu();
    // A click while the menu is already open leaves it as it is instead of popping it up again.
    if (menu_->isVisible()) return;
    menu_->popup(QCursor::pos());
}

// The names must match the action strings MenuModel gives its entries. An unknown name does
// nothing.
void StatusBarController::perform(const std::string& action, const std::optional<std::string>& object) {
    if (action == "handleToggleDictation") handleToggleDictation();
    else if (action == "handleOpenSetup") handleOpenSetup();
    else if (action == "handleOpenPreferences") handleOpenPreferences();
    else if (action == "handleOpenModelPreferences") handleOpenModelPreferences();
    else if (action == "handleOpenAddModelPreferences") handleOpenAddModelPreferences();
    else if (action == "handleOpenHelp") handleOpenHelp();
    else if (action == "handleLanguageSelected") handleLanguageSelected(object);
    else if (action == "handleCheckForUpdates") handleCheckForUpdates();
    else if (action == "handleQuit") handleQuit();
    else if (action == "handleShowFeedback") handleShowFeedback();
}

// Each handler locks the weak delegate, and once the delegate is gone the command is dropped.
void StatusBarController::handleToggleDictation() {
    if (auto d = actionDelegate_.lock()) d->toggleDictation();
}
void StatusBarController::handleOpenSetup() {
    if (auto d = actionDelegate_.lock()) d->showSetupWizard(std::nullopt, std::nullopt);
}
// Tab 0 is opened for general preferences. The model handlers use tab 1, and the add variant also
// asks for a new preset.
void StatusBarController::handleOpenPreferences() { openPreferences(0, false); }
void StatusBarController::handleOpenModelPreferences() { openPreferences(1, false); }
void StatusBarController::handleOpenAddModelPreferences() { openPreferences(1, true); }
void StatusBarController::handleOpenHelp() {
    if (auto d = actionDelegate_.lock()) d->showHelp();
}
// Without a represented object there is no preset id, so nothing is selected.
void StatusBarController::handleLanguageSelected(const std::optional<std::string>& object) {
    auto d = actionDelegate_.lock();
    if (d && object) d->selectModelPreset(*object);
}
void StatusBarController::handleCheckForUpdates() {
    if (auto d = actionDelegate_.lock()) d->checkForUpdates();
}
void StatusBarController::handleQuit() {
    if (auto d = actionDelegate_.lock()) d->quit();
}
void StatusBarController::handleShowFeedback() {
    if (auto d = actionDelegate_.lock()) d->showFeedback();
}
void StatusBarController::openPreferences(int tab, bool isAddingPreset) {
    if (auto d = actionDelegate_.lock()) d->showPreferences(tab, isAddingPreset);
}

}  // namespace zd
