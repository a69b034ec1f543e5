#pragma once

#include <memory>

#include "dictation/dictation_indicator.h"
#include "dictation/dictation_notifier.h"

namespace zd {

class AppDelegate;
class StatusIndicatorViewModel;

// Shows the dictation road on the desktop: the tray icon's recording look, the floating indicator
// and its view model, the wizard's language step, and the notices as the desktop's notifications
// (the tray's balloon where there are none). Holds the
// delegate weakly: once it is gone only the view model is left to change. Main thread.
class DictationPresenter : public DictationIndicator, public DictationNotifier {
public:
    DictationPresenter(std::weak_ptr<AppDelegate> delegate, std::shared_ptr<StatusIndicatorViewModel> viewModel);

    // DictationIndicator
    void showRecording(bool isRecording) override;
    void showState(StatusState state) override;
    StatusState state() const override;
    void showWaitingForService() override;
    void showWaitingForMicrophone() override;
    void showModelSetup(const std::string& message) override;

    // DictationNotifier
    void notify(const Notice& notice) override;

private:
    std::weak_ptr<AppDelegate> delegate_;
    std::shared_ptr<StatusIndicatorViewModel> viewModel_;
};

}  // namespace zd
