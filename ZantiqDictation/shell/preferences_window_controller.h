#pragma once

#include <memory>

#include "shell/hosted_window.h"
#include "windows/preferences_view.h"

namespace zd {

class AppDelegate;
class PreferencesViewModel;

// The preferences window over its own view model; it clears its slot in the delegate when the
// window closes and returns the application to the accessory policy when nothing else keeps it.
class PreferencesWindowController : public std::enable_shared_from_this<PreferencesWindowController> {
public:
    // The preferences' commands, each run by `delegate` while it lives.
    static PreferencesView::Commands commandsOf(std::weak_ptr<AppDelegate> delegate);

    PreferencesWindowController(std::weak_ptr<AppDelegate> appDelegate, int initialTab, bool isAddingPreset);
    ~PreferencesWindowController();

    void showWindow();
    void show(int tab, bool isAddingPreset);
    void close();
    void windowWillClose();

    std::weak_ptr<AppDelegate> appDelegate;
    const std::shared_ptr<PreferencesViewModel>& preferencesViewModel() const { return preferencesViewModel_; }
    HostedWindow* window() const { return window_.get(); }

private:
    std::shared_ptr<PreferencesViewModel> preferencesViewModel_;
    std::unique_ptr<HostedWindow> window_;
};

}  // namespace zd
