#pragma once

#include <memory>

#include "shell/hosted_window.h"

namespace zd {

class AppDelegate;

// The help window; cleared from the delegate's slot when it closes.
class HelpWindowController : public std::enable_shared_from_this<HelpWindowController> {
public:
    explicit HelpWindowController(std::weak_ptr<AppDelegate> appDelegate);
    ~HelpWindowController();

    void showWindow();
    void close();
    void windowWillClose();

    std::weak_ptr<AppDelegate> appDelegate;
    HostedWindow* window() const { return window_.get(); }

private:
    std::unique_ptr<HostedWindow> window_;
};

}  // namespace zd
