#pragma once

#include "runtime/cancellable.h"
#include "wizard/setup_wizard_services.h"
#include "wizard/wizard_step_content.h"

class QPushButton;
class QStackedLayout;

namespace zd {

// The accessibility step: explains the permission, opens the desktop's settings for it, watches
// the trust once a second while on screen, and starts the hotkey monitoring when trust arrives
// (stops it again when trust is withdrawn while the step is shown).
class SetupAccessibilityPermissionView : public WizardStepContent {
public:
    explicit SetupAccessibilityPermissionView(SetupWizardServices services, QWidget* parent = nullptr);

    void appear() override;
    void disappear() override;

    void startPermissionPolling();
    void stopPermissionPolling();
    void pollAccessibilityPermission();
    void handleAccessibilityGranted();
    void openAccessibilitySettings();

    bool isPolling() const { return checkTimer_.active(); }
    bool isShowingGranted() const;
    bool hotKeyRegistered() const { return hotKeyRegistered_; }
    QPushButton* settingsButton() const { return settingsButton_; }

private:
    void render();

    SetupWizardServices services_;
    Cancellable checkTimer_;
    bool wasAccessibilityGranted_ = false;
    bool hotKeyRegistered_ = false;
    bool onScreen_ = false;
    int shown_ = -1;  // which content last came on screen: 1 granted, 0 not

    QStackedLayout* stack_;
    QWidget* grantedPage_;
    QWidget* requestPage_;
    QPushButton* settingsButton_;
};

}  // namespace zd
