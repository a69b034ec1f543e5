/*
 * Builds the feedback window around a fresh view model. The window holds either the full feedback
 * view or, when the delegate does not show window contents, a text line that follows the model's
 * success, error and sending state. When the window is about to close, the controller reports it
 * to the delegate on a later turn of the main loop, and only if both the controller and the
 * delegate are still alive then.
 */
#include "shell/feedback_window_controller.h"

#include "runtime/task_queue.h"
#include "shell/app_delegate.h"
#include "viewmodels/feedback_view_model.h"
#include "windows/feedback_view.h"

namespace zd {

FeedbackWindowController::FeedbackWindowController(std::weak_ptr<AppDelegate> delegate)
    : appDelegate(std::move(delegate)) {
    auto delegateNow = appDelegate.lock();
    // Without a delegate the model is built with a null argument, so the window can still be made.
    viewModel_ = delegateNow ? delegateNow->makeFeedbackViewModel() : std::make_shared<FeedbackViewModel>(nullptr);
    window_ = std::make_unique<HostedWindow>("Give Feedback", QSize(600, 500), false,
                                             delegateNow && delegateNow->windowsFloat());
    window_->setObjectName("FeedbackWindow");
    if (delegateNow && delegateNow->showsWindowContents()) {
        window_->setContentWidget(new FeedbackView(viewModel_));
    } else {
        auto model = viewModel_;
        window_->host(*model, [model] {
            // Order of precedence: success, then an error, then sending, else the plain title.
            if (model->showSuccess.get()) return QString("Thank you for your feedback.");
            if (auto error = model->errorMessage.get()) return QString::fromStdString(*error);
            return model->isSubmitting.get() ? QString("Sending...") : QString("Give Feedback");
        });
    }
    window_->setWindowWillClose([this] { windowWillClose(); });
}

FeedbackWindowController::~FeedbackWindowController() = default;

void FeedbackWindowController::showWindow() {
    window_->bringToFront();
}

void FeedbackWindowController::close() { window_->close(); }

void FeedbackWindowController::windowWillClose() {
    // weak_from_this is empty unless a shared_ptr owns this controller, and then the task does
    // nothing. The weak capture also keeps a controller released before the task runs from being
    // kept alive.
    std::weak_ptr<FeedbackWindowController> weak = weak_from_this();
    TaskQueue::mainLoop()->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto delegate = self->appDelegate.lock();
        if (!delegate) return;
        delegate->auxiliaryWindowWillClose(AppDelegate::AuxiliaryWindow::feedback, self.get());
    });
}

}  // namespace zd
