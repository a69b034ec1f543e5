/*
 * Shows the microphone step as a stack of two pages: a granted page, or an action page whose
 * explanation and button depend on the permission status. The status comes from the microphone
 * service; `render` turns it into one of four contents, switches the page and, while the step is
 * on screen, enables or disables Next. The button either asks for access or opens the settings.
 * The answer to a request arrives asynchronously and is posted to the main loop behind the shared
 * `alive_` flag. Device changes refresh the status only while the step is shown.
 */
#include "wizard/setup_microphone_permission_view.h"

#include <QStackedLayout>

#include "ui/success_state_view.h"
#include "ui/theme.h"
#include "ui/wizard_step_header_view.h"
#include "engine/microphone_service.h"
#include "runtime/task_queue.h"
#include "wizard/permission_step_layout.h"

namespace zd {

SetupMicrophonePermissionView::SetupMicrophonePermissionView(Status authorizationStatus, SetupWizardServices services,
                                                             QWidget* parent)
    : WizardStepContent(parent), authorizationStatus_(authorizationStatus), services_(std::move(services)) {
    // The frame returns the stack with both pages; the texts given here become the action page's
    // heading and the granted page's heading.
    const auto frame = PermissionStepLayout::frame(
        this, "Grant Microphone Access",
        "Zantiq Dictation needs access to your microphone to record your speech and transcribe it into text.",
        "Microphone Access Granted",
        "You have already granted microphone access. You can start dictating immediately.");
    stack_ = frame.stack;
    grantedPage_ = static_cast<SuccessStateView*>(frame.grantedPage);
    actionPage_ = frame.actionPage;
    explanation_ = PermissionStepLayout::explanation({}, actionPage_);
    frame.action->addWidget(explanation_, 0, Qt::AlignHCenter);
    actionButton_ = PermissionStepLayout::prominentButton({}, "gearshape", actionPage_);
    actionButton_->setObjectName("microphoneActionButton");
    frame.action->addWidget(actionButton_, 0, Qt::AlignHCenter);
    // The status is checked at click time: only `notDetermined` asks the platform; denied,
    // restricted and unknown open the settings instead.
    connect(actionButton_, &QPushButton::clicked, this, [this] {
        if (authorizationStatus_ == Status::notDetermined) requestMicrophoneAccess();
        else openMicrophoneSettings();
    });
    // Off screen the event is ignored, because the next `appear` refreshes the status anyway.
    devicesObserver_ = services_.bus->observe(
        MicrophoneService::microphoneDevicesChanged, nullptr, [this] {
            if (onScreen_) refreshAuthorizationStatus();
        });
    render();
}

SetupMicrophonePermissionView::~SetupMicrophonePermissionView() {
    *alive_ = false;
    services_.bus->remove(devicesObserver_);
}

// Denied and restricted share one content. An enum value not listed here falls through the switch
// to `unknown`.
SetupMicrophonePermissionView::Content SetupMicrophonePermissionView::contentFor(Status status) {
    switch (status) {
        case Status::authorized: return Content::granted;
        case Status::denied:
        case Status::restricted: return Content::denied;
        case Status::notDetermined: return Content::notDetermined;
    }
    return Content::unknown;  // a value the platform added later
}

void SetupMicrophonePermissionView::appear() {
    onScreen_ = true;
    // Forgetting the last shown content makes `render` set Next again on every appearance, even
    // when the content is unchanged since the step was last shown.
    shown_.reset();
    refreshAuthorizationStatus();
}

void SetupMicrophonePermissionView::disappear() { onScreen_ = false; }

void SetupMicrophonePermissionView::refreshAuthorizationStatus() {
    authorizationStatus_ = services_.microphone->status();
    // When no permission is needed, the granted page's texts say so and name the microphone in
    // use, or say that none was found if `microphoneInUse` is absent or returns nothing.
    if (!services_.microphone->isPermissionRequired()) {
        // Nobody granted anything here: say what holds instead, and which microphone will be heard.
        const auto name = services_.microphoneInUse ? services_.microphoneInUse() : std::nullopt;
        grantedPage_->header()->setTexts(
            tr("Microphone Ready"),
            name ? tr("No permission is needed to record on this system. The microphone in use is “%1”.")
                       .arg(QString::fromStdString(*name))
                 : tr("No permission is needed to record on this system, but no microphone was found. Connect one "
                      "before you dictate."));
    }
    render();
}

void SetupMicrophonePermissionView::requestMicrophoneAccess() {
    // The copy shares the flag, so both nested callbacks see the destructor's change.
    auto alive = alive_;
    // The answer comes on a thread of the platform's choosing.
    services_.microphone->requestAccess([this, alive](bool granted) {
        // The widgets are touched only on the main loop, never on the platform's thread.
        TaskQueue::mainLoop()->post([this, alive, granted] {
            if (*alive) handleAccessResult(granted);
        });
    });
}

void SetupMicrophonePermissionView::handleAccessResult(bool granted) {
    // The page follows the status read again from the service, while Next follows the `granted`
    // answer itself.
    authorizationStatus_ = services_.microphone->status();
    render();
    const auto controls = wizardControls();
    if (granted) controls.enableNext([controls] { goToNextWizardStep(controls); });
    else disableWizardNext(controls);
}

void SetupMicrophonePermissionView::openMicrophoneSettings() { services_.microphone->openSettings(); }

QString SetupMicrophonePermissionView::grantedTitle() const { return grantedPage_->header()->title(); }
QString SetupMicrophonePermissionView::grantedText() const { return grantedPage_->header()->subtitle().value_or(""); }

bool SetupMicrophonePermissionView::isShowingGranted() const { return stack_->currentWidget() == grantedPage_; }

QString SetupMicrophonePermissionView::explanationText() const { return explanation_->text(); }

void SetupMicrophonePermissionView::render() {
    const Content content = contentFor(authorizationStatus_);
    switch (content) {
        case Content::granted: break;
        case Content::denied:
            explanation_->setText(tr("Microphone access is currently denied. To use dictation, please enable "
                                     "microphone permissions in System Settings."));
            actionButton_->setText(tr("Open Microphone Settings"));
            PermissionStepLayout::setSymbol(actionButton_, "gearshape");
            break;
        case Content::notDetermined:
            explanation_->setText(
                tr("Please allow microphone access when prompted so Zantiq Dictation can transcribe your speech."));
            actionButton_->setText(tr("Request Microphone Access"));
            PermissionStepLayout::setSymbol(actionButton_, "mic.fill");
            break;
        case Content::unknown:
            explanation_->setText(tr("Unable to determine microphone permission status. Please grant microphone "
                                     "access in System Settings."));
            actionButton_->setText(tr("Open Microphone Settings"));
            PermissionStepLayout::setSymbol(actionButton_, "gearshape");
            break;
    }
    // Every content except `granted` shows the action page, whose texts were set in the switch
    // above.
    stack_->setCurrentWidget(content == Content::granted ? grantedPage_ : actionPage_);
    // Example: appearing with `denied` sets `shown_` and disables Next. A later refresh that is
    // still `denied` stops here; a change to `granted` enables Next. Off screen the wizard's
    // controls are left alone.
    if (!onScreen_ || shown_ == content) return;
    shown_ = content;
    const auto controls = wizardControls();
    if (content == Content::granted) controls.enableNext([controls] { goToNextWizardStep(controls); });
    else disableWizardNext(controls);
}

}  // namespace zd
