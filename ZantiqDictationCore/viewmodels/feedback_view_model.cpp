/*
 * Sends the feedback form through the API client and reflects the answer in the form's observable
 * state. submitFeedback() marks the form busy, and the answer is applied on a later turn of the
 * main queue, guarded by a weak reference so a destroyed form is skipped.
 */
#include "viewmodels/feedback_view_model.h"

#include "runtime/task_queue.h"
#include "service/api_service.h"

namespace zd {

FeedbackViewModel::FeedbackViewModel(std::shared_ptr<APIServiceProtocol> apiService)
    : apiService_(std::move(apiService)) {
    publishes(feedbackType);
    publishes(message);
    publishes(isSubmitting);
    publishes(showSuccess);
    publishes(errorMessage);
}

void FeedbackViewModel::submitFeedback() {
    const auto type = feedbackType.get();
    // Without a chosen kind nothing is sent and isSubmitting is left as it was.
    if (!type) {
        errorMessage = std::string("Please select a feedback type");
        return;
    }
    isSubmitting = true;
    errorMessage = std::nullopt;

    std::weak_ptr<FeedbackViewModel> weak = weak_from_this();
    // The client may answer on this very thread (no network); the answer still applies on a later
    // turn of the main queue.
    apiService_->submitFeedback(*type, message.get(), [weak](APIResult<void> result) {
        TaskQueue::mainLoop()->post([weak, result = std::move(result)] {
            if (auto self = weak.lock()) {
                if (result) {
                    self->showSuccess = true;
                } else {
                    self->errorMessage = result.error().userMessage();
                }
            }
            // Locked again after the outcome was set, so observers that see the busy state end
            // already find showSuccess or errorMessage in place.
            if (auto self = weak.lock()) self->isSubmitting = false;
        });
    });
}

// A submission already sent is not cancelled: its answer can still set showSuccess or errorMessage
// after this reset.
void FeedbackViewModel::reset() {
    feedbackType = std::nullopt;
    message = std::string();
    showSuccess = false;
    errorMessage = std::nullopt;
    isSubmitting = false;
}

}  // namespace zd
