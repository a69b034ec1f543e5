#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/feedback_type.h"
#include "runtime/observable_value.h"
#include "service/api_service_protocol.h"
#include "viewmodels/observable_object.h"

namespace zd {

// State of the feedback form: the chosen kind, the message, and the sending state. Sends through
// the process-wide API client. Main thread only; must be held in a shared_ptr (a pending answer
// holds it weakly and is dropped once the form is gone).
class FeedbackViewModel : public ObservableObject, public std::enable_shared_from_this<FeedbackViewModel> {
public:
    explicit FeedbackViewModel(std::shared_ptr<APIServiceProtocol> apiService);

    ObservableValue<std::optional<FeedbackType>> feedbackType;
    ObservableValue<std::string> message;
    ObservableValue<bool> isSubmitting{false};
    ObservableValue<bool> showSuccess{false};
    ObservableValue<std::optional<std::string>> errorMessage;

    // Sends the feedback; without a chosen kind only shows "Please select a feedback type".
    void submitFeedback();
    void reset();

private:
    std::shared_ptr<APIServiceProtocol> apiService_;
};

}  // namespace zd
