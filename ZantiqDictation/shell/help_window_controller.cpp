#include "shell/help_window_controller.h"

#include <QApplication>

#include "shell/app_delegate.h"
#include "windows/help_view.h"

namespace zd {

HelpWindowController::HelpWindowController(std::weak_ptr<AppDelegate> delegate) : appDelegate(std::move(delegate)) {
    window_ = std::make_unique<HostedWindow>("Help", QSize(800, 600), true);
    window_->setObjectName("HelpWindow");
    if (auto delegateNow = appDelegate.lock(); delegateNow && delegateNow->showsWindowContents())
        window_->setContentWidget(new HelpView());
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
    auto keepAlive = shared_from_this();
    delegate->auxiliaryWindowWillClose(AppDelegate::AuxiliaryWindow::help, this);
}

}  // namespace zd
