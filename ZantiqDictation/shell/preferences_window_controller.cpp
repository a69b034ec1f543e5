/*
 * Owns the preferences window and its PreferencesViewModel. The constructor puts either the full
 * PreferencesView in it, when the delegate shows window contents, or a hosted placeholder titled
 * after the selected tab; both read the same view model. show changes tab and raises the window.
 * On closing, the window reports to the delegate through windowWillClose.
 */
#include "shell/preferences_window_controller.h"

#include "foundation/preferences_tab.h"
#include "shell/app_delegate.h"
#include "viewmodels/preferences_view_model.h"
#include "windows/preferences_view.h"

namespace zd {

namespace {

// Raw values that name no tab fall back to General, like the value_or above.
QString tabName(int raw) {
    switch (PreferencesTab::fromRawValue(raw).value_or(PreferencesTab::general)) {
        case PreferencesTab::general: return "General";
        case PreferencesTab::languages: return "Language";
        case PreferencesTab::sound: return "Sound";
        case PreferencesTab::account: return "Account";
    }
    return "General";
}

}  // namespace

PreferencesView::Commands PreferencesWindowController::commandsOf(std::weak_ptr<AppDelegate> delegate) {
    // Turns a delegate method into a command that locks the weak pointer at call time, so a
    // command run after the delegate is gone does nothing.
    auto with = [delegate](void (AppDelegate::*run)()) {
        return [delegate, run] {
            if (auto live = delegate.lock()) ((*live).*run)();
        };
    };
    // Passed by position, so this order has to match the order in which PreferencesView::Commands
    // takes them.
    return {with(&AppDelegate::showHelp), with(&AppDelegate::showFeedback), with(&AppDelegate::checkForUpdates),
            with(&AppDelegate::quit), with(&AppDelegate::returnToAccessoryIfAlone)};
}

PreferencesWindowController::PreferencesWindowController(std::weak_ptr<AppDelegate> delegate, int initialTab,
                                                         bool isAddingPreset)
    : appDelegate(std::move(delegate)) {
    auto delegateNow = appDelegate.lock();
    // The full view is built only when the delegate still lives and asks for contents; otherwise
    // the dependencies stay default-constructed.
    const bool contents = delegateNow && delegateNow->showsWindowContents();
    PreferencesView::Dependencies dependencies = contents ? delegateNow->preferencesDependencies()
                                                          : PreferencesView::Dependencies{};
    // Without its contents the window still remembers its tab in the application's store.
    auto settings = dependencies.settings;
    if (!settings && delegateNow) settings = delegateNow->settings();
    preferencesViewModel_ = std::make_shared<PreferencesViewModel>(initialTab, isAddingPreset, std::move(settings));
    window_ = std::make_unique<HostedWindow>("Preferences", QSize(800, 600), true,
                                             delegateNow && delegateNow->windowsFloat());
    window_->setObjectName("PreferencesWindow");
    if (contents) {
        window_->setContentWidget(new PreferencesView(preferencesViewModel_, commandsOf(appDelegate), std::move(dependencies)));
    } else {
        auto model = preferencesViewModel_;
        // The placeholder text follows the model: the languages tab while adding gives "Language
        // (Add Language)".
        window_->host(*model, [model] {
            QString text = tabName(model->selectedTab.get());
            if (model->selectedTab.get() == PreferencesTab::languages && model->isAddingPreset.get()) text += " (Add Language)";
            return text;
        });
    }
    // The callback holds this; it is safe because window_ is owned here and goes with the
    // controller.
    window_->setWindowWillClose([this] { windowWillClose(); });
}

PreferencesWindowController::~PreferencesWindowController() = default;

void PreferencesWindowController::showWindow() {
    window_->bringToFront();
}

void PreferencesWindowController::show(int tab, bool isAddingPreset) {
    const auto chosen = PreferencesTab::fromRawValue(tab).value_or(PreferencesTab::general);
    preferencesViewModel_->selectTab(chosen);
    // The adding flag changes only for the languages tab; other tabs leave its earlier value.
    if (tab == PreferencesTab::languages) preferencesViewModel_->updateAddingPresetState(isAddingPreset);
    window_->bringToFront();
}

void PreferencesWindowController::close() { window_->close(); }

void PreferencesWindowController::windowWillClose() {
    auto delegate = appDelegate.lock();
    // If the delegate is already gone there is no slot to clear, so the close goes unreported.
    if (!delegate) return;
    auto keepAlive = shared_from_this();  // the slot holds the last reference
    delegate->auxiliaryWindowWillClose(AppDelegate::AuxiliaryWindow::preferences, this);
}

}  // namespace zd
