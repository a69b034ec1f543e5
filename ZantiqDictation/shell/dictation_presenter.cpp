/*
 * Carries the dictation's progress to the desktop. Recording state goes to the tray icon and the
 * floating indicator, status goes to the shared view model, the model-setup message goes to the
 * delegate, and notices go to the desktop notifier, with the tray balloon as its fallback. Every
 * call that needs the delegate locks its weak pointer first and does nothing once it is gone. The
 * view-model calls need no delegate and keep working.
 */
#include "shell/dictation_presenter.h"

#include "runtime/task_queue.h"
#include "shell/app_delegate.h"
#include "shell/desktop_notifier.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

DictationPresenter::DictationPresenter(std::weak_ptr<AppDelegate> delegate,
                                       std::shared_ptr<StatusIndicatorViewModel> viewModel)
    : delegate_(std::move(delegate)), viewModel_(std::move(viewModel)) {}

void DictationPresenter::showRecording(bool isRecording) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // The tray's recording look follows both start and stop. The indicator is placed only when a
    // recording starts and is left where it is when it stops.
    if (const auto& tray = delegate->statusBarController()) tray->setIsRecording(isRecording);
    if (const auto& indicator = delegate->statusIndicatorWindowController(); indicator && isRecording)
        indicator->position();
}

void DictationPresenter::showState(StatusState state) { viewModel_->updateState(state); }

StatusState DictationPresenter::state() const { return viewModel_->currentState.get(); }

void DictationPresenter::showWaitingForService() {
    // The state is checked when the posted task runs, not when it is posted: the flag is set only
    // if the state is still postProcessing then. The captured shared pointer keeps the view model
    // alive for the task.
    TaskQueue::mainLoop()->post([viewModel = viewModel_] {
        if (viewModel->currentState.get() == StatusState::postProcessing) viewModel->waitingForService = true;
    });
}

void DictationPresenter::showWaitingForMicrophone() {
    // As above, the flag is set only if the state is still recording when the task runs.
    TaskQueue::mainLoop()->post([viewModel = viewModel_] {
        if (viewModel->currentState.get() == StatusState::recording) viewModel->waitingForMicrophone = true;
    });
}

void DictationPresenter::showModelSetup(const std::string& message) {
    if (auto delegate = delegate_.lock()) delegate->showModelSetup(message);
}

void DictationPresenter::notify(const Notice& notice) {
    // Through the desktop's notifications, tray or not; the tray's own balloon only where they
    // cannot be reached.
    std::weak_ptr<AppDelegate> weak = delegate_;
    // Without a delegate there is no notifier to reach, so the notice is dropped.
    auto owner = delegate_.lock();
    if (!owner) return;
    // An informational notice is not persistent and any other stays until dismissed. No topic is
    // given, so one notice never replaces another. The fallback captures the delegate weakly and
    // shows the balloon only where there is a tray.
    owner->notifier().notify({notice.title, notice.body, !notice.informational},
                             [weak](const DesktopNotifier::Notice& shown) {
                                 auto delegate = weak.lock();
                                 if (!delegate) return;
                                 if (const auto& tray = delegate->statusBarController())
                                     tray->showNotification(shown.title, shown.body);
                             });
}

}  // namespace zd
