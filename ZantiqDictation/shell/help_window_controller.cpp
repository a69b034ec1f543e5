/*
 * Builds the help window, with the delegate's help view as its content when the delegate shows
 * window contents. It reports its closing to the delegate straight away.
 */
#include "shell/help_window_controller.h"

#include <QApplication>

#include "shell/app_delegate.h"

namespace zd {

HelpWindowController::HelpWindowController(std::weak_ptr<AppDelegate> delegate) : appDelegate(std::move(delegate)) {
    auto delegateNow = appDelegate.lock();
    window_ = std::make_unique<HostedWindow>("Help", QSize(800, 600), true, delegateNow && delegateNow->windowsFloat());
    window_->setObjectName("HelpWindow");
    // When contents are not shown, or no view is made, the window keeps its empty text label.
    if (QWidget* view = delegateNow && delegateNow->showsWindowContents() ? delegateNow->makeHelpView() : nullptr)
        window_->setContentWidget(view);
    window_->setWindowWillClose([this] { windowWillClose(); });
}

HelpWindowController::~HelpWindowController() = default;

void HelpWindowController::showWindow() {
    window_->bringToFront();
}

void HelpWindowController::close() { window_->close(); }

void HelpWindowController::windowWillClose() {
    auto delegate = appDelegate.lock();
    if (!delegate) return;
    // Keeps this controller alive through the call, even if the delegate drops its last reference
    // while handling the close.
    auto keepAlive = shared_from_this();
    delegate->auxiliaryWindowWillClose(AppDelegate::AuxiliaryWindow::help, this);
}

}  // namespace zd
