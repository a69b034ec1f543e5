#pragma once

#include <optional>
#include <string>

namespace zd {

// What the menu-bar item's menu asks of the application delegate.
class StatusBarActionDelegate {
public:
    virtual ~StatusBarActionDelegate() = default;
    virtual void toggleDictation() = 0;
    virtual void showSetupWizard(std::optional<std::string> step, std::optional<std::string> error) = 0;
    virtual void showPreferences(int tab, bool isAddingPreset) = 0;
    virtual void showHelp() = 0;
    virtual void showFeedback() = 0;
    virtual void selectModelPreset(const std::string& id) = 0;
    virtual void checkForUpdates() = 0;
    virtual void quit() = 0;
};

}  // namespace zd
