#pragma once

#include <QAbstractButton>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/preferences_tab.h"
#include "runtime/cancellable.h"
#include "windows/account_preferences_view.h"
#include "windows/model_presets_view.h"

namespace zd {

class GeneralPreferencesViewModel;
class PreferencesViewModel;
class Settings;
class SoundPreferencesViewModel;

// The preferences window's content: a sidebar of the four tabs and the selected tab's page. The
// shown tab and the view model's tab are kept equal both ways; every tab chosen is remembered.
// Below the tabs, the program's other commands: Help, Give Feedback, Check for Updates... and Quit.
class PreferencesView : public QWidget {
public:
    // How the tabs get their view models and services, every one required.
    struct Dependencies {
        std::function<std::shared_ptr<GeneralPreferencesViewModel>()> makeGeneralViewModel;
        std::function<std::shared_ptr<SoundPreferencesViewModel>()> makeSoundViewModel;
        std::function<AccountPreferencesView::Dependencies()> accountDependencies;
        ModelPresetsView::Dependencies languages;
        // The desktop starts no autostart entries (sway): the General tab says what to do instead.
        bool runsNoAutostart = false;
        // The settings store the window remembers its last tab in.
        std::shared_ptr<Settings> settings;
    };

    // What the view asks of the application: the commands below the tabs, and, when the view
    // leaves the screen, to take the application out of the task bar unless another window still
    // needs it there. Empty entries do nothing.
    struct Commands {
        std::function<void()> showHelp;
        std::function<void()> showFeedback;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
        std::function<void()> returnToAccessoryIfAlone;
    };

    PreferencesView(std::shared_ptr<PreferencesViewModel> viewModel, Commands commands, Dependencies dependencies,
                    QWidget* parent = nullptr);
    ~PreferencesView() override;

    PreferencesTab selected() const { return selected_; }
    // As if the user picked the tab's row.
    void select(PreferencesTab tab);

    const std::shared_ptr<PreferencesViewModel>& viewModel() const { return viewModel_; }
    QListWidget* sidebar() const { return sidebar_; }
    // Help, Give Feedback, Check for Updates... and Quit, below the tabs.
    const std::vector<QAbstractButton*>& commandButtons() const { return commandButtons_; }
    QWidget* detail() const { return detail_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setSelected(PreferencesTab tab);
    void followViewModel(int rawTab);
    void buildDetail();
    void returnToAccessoryIfAlone();

    std::shared_ptr<PreferencesViewModel> viewModel_;
    Commands commands_;
    Dependencies deps_;
    PreferencesTab selected_;
    QListWidget* sidebar_;
    std::vector<QAbstractButton*> commandButtons_;
    QVBoxLayout* detailLayout_;
    QWidget* detail_ = nullptr;
    Cancellable tabSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zd
