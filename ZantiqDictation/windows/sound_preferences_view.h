#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <memory>
#include <optional>
#include <string>

#include "windows/model_observer.h"
#include "windows/preferences_page.h"

namespace zd {

class SoundPreferencesViewModel;

// The Sound tab: the microphone menu, "Use System Default Microphone", and the muting and boosting
// switches. The menu shows the stored microphone when it is connected, else the built-in one, else
// the first; what it shows is never stored unless the user picks it.
class SoundPreferencesView : public PreferencesPage {
public:
    explicit SoundPreferencesView(std::shared_ptr<SoundPreferencesViewModel> viewModel, QWidget* parent = nullptr);

    // The id the menu shows; none for an empty list.
    std::optional<std::string> shownMicrophoneID() const;

    QComboBox* microphoneMenu() const { return microphones_; }
    QCheckBox* useDefaultMicSwitch() const { return useDefault_; }
    QCheckBox* muteSwitch() const { return mute_; }
    QCheckBox* boostSwitch() const { return boost_; }
    const std::shared_ptr<SoundPreferencesViewModel>& viewModel() const { return viewModel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::shared_ptr<SoundPreferencesViewModel> viewModel_;
    QComboBox* microphones_;
    QCheckBox* useDefault_;
    QCheckBox* mute_;
    QCheckBox* boost_;
    ModelObserver observer_;
};

}  // namespace zd
