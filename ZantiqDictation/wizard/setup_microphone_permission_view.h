#pragma once

#include "platform/microphone_authorization.h"
#include "runtime/event_bus.h"
#include "wizard/setup_wizard_services.h"
#include "wizard/wizard_step_content.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace zd {

class SuccessStateView;

// The microphone step: shows the recording permission's status, asks for it while undecided,
// points to the settings after a refusal, and enables Next only while access is granted.
class SetupMicrophonePermissionView : public WizardStepContent {
public:
    using Status = MicrophoneAuthorization::Status;

    SetupMicrophonePermissionView(Status authorizationStatus, SetupWizardServices services, QWidget* parent = nullptr);
    ~SetupMicrophonePermissionView() override;

    void appear() override;
    void disappear() override;

    void refreshAuthorizationStatus();
    void requestMicrophoneAccess();
    void handleAccessResult(bool granted);
    void openMicrophoneSettings();

    Status authorizationStatus() const { return authorizationStatus_; }
    bool isShowingGranted() const;
    QString explanationText() const;
    QPushButton* actionButton() const { return actionButton_; }
    // The success panel's title and text.
    QString grantedTitle() const;
    QString grantedText() const;

private:
    enum class Content { granted, denied, notDetermined, unknown };
    static Content contentFor(Status status);
    void render();

    Status authorizationStatus_;
    SetupWizardServices services_;
    bool onScreen_ = false;
    std::optional<Content> shown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The microphone in use is known once the sound server answered: the text follows its answers.
    EventBus::Token devicesObserver_;

    QStackedLayout* stack_;
    SuccessStateView* grantedPage_;
    QWidget* actionPage_;
    QLabel* explanation_;
    QPushButton* actionButton_;
};

}  // namespace zd
