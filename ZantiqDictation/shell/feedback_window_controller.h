#pragma once

#include <memory>

#include "shell/hosted_window.h"

namespace zd {

class AppDelegate;
class FeedbackViewModel;

// The feedback form's window, with a new form every time it is built.
class FeedbackWindowController : public std::enable_shared_from_this<FeedbackWindowController> {
public:
    explicit FeedbackWindowController(std::weak_ptr<AppDelegate> appDelegate);
    ~FeedbackWindowController();

    void showWindow();
    void close();
    // Queued to a later turn of the main queue, as the form may still be finishing its own work.
    void windowWillClose();

    std::weak_ptr<AppDelegate> appDelegate;
    HostedWindow* window() const { return window_.get(); }
    const std::shared_ptr<FeedbackViewModel>& feedbackViewModel() const { return viewModel_; }

private:
    std::shared_ptr<FeedbackViewModel> viewModel_;
    std::unique_ptr<HostedWindow> window_;
};

}  // namespace zd
