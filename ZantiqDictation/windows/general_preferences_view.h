#pragma once

#include <QCheckBox>
#include <QLabel>
#include <memory>

#include "windows/model_observer.h"
#include "windows/preferences_page.h"

namespace zd {

class GeneralPreferencesViewModel;

// The General tab: one switch, "Launch at Login". Every time the tab is shown the switch is
// brought in line with the login item's real state.
class GeneralPreferencesView : public PreferencesPage {
public:
    // `runsNoAutostart`: the desktop starts no autostart entries (sway), and the page names the
    // line for its own configuration.
    GeneralPreferencesView(std::shared_ptr<GeneralPreferencesViewModel> viewModel, bool runsNoAutostart,
                           QWidget* parent = nullptr);

    const std::shared_ptr<GeneralPreferencesViewModel>& viewModel() const { return viewModel_; }
    QCheckBox* launchAtLoginSwitch() const { return launchAtLogin_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::shared_ptr<GeneralPreferencesViewModel> viewModel_;
    QCheckBox* launchAtLogin_;
    QLabel* swayNote_ = nullptr;  // in a sway session only
    ModelObserver observer_;
};

}  // namespace zd
