#include "wizard/setup_accessibility_permission_view.h"

#include <QPushButton>
#include <QStackedLayout>
#include <chrono>

#include "ui/centered.h"
#include "ui/theme.h"
#include "runtime/timer.h"
#include "ui/fitting_stacked_layout.h"
#include "ui/success_state_view.h"
#include "ui/wizard_step_header_view.h"
#include "wizard/permission_step_layout.h"

namespace zd {

SetupAccessibilityPermissionView::SetupAccessibilityPermissionView(SetupWizardServices services, QWidget* parent)
    : WizardStepContent(parent), services_(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    auto* box = new QWidget(this);
    box->setFixedWidth(Theme::px(600));
    box->setMinimumHeight(Theme::px(300));  // grows for content that needs more height instead of squeezing it
    addCentered(outer, box);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(new WizardStepHeaderView(
        "Grant Accessibility Access",
        QString("Accessibility permissions are needed so Zantiq Dictation can insert transcribed text into other apps."),
        Theme::font(TextStyle::largeTitle), Theme::font(TextStyle::title3), 20, 12, box));
    stack_ = new FittingStackedLayout;
    grantedPage_ = new SuccessStateView(
        "Accessibility Granted",
        "You have already granted the necessary accessibility permissions. You're good to go!",
        "checkmark.circle.fill", Theme::color(Theme::Role::accent), 60, box);
    stack_->addWidget(grantedPage_);
    requestPage_ = new QWidget(box);
    auto* request = new QVBoxLayout(requestPage_);
    request->setSpacing(Theme::px(20));
    request->addWidget(PermissionStepLayout::explanation(
                           tr("To enable Zantiq Dictation to insert text for you, please grant it accessibility "
                              "access in System Settings."),
                           requestPage_),
                       0, Qt::AlignHCenter);
    settingsButton_ =
        PermissionStepLayout::prominentButton(tr("Open Accessibility Settings"), "gearshape", requestPage_);
    settingsButton_->setObjectName("openAccessibilitySettings");
    request->addSpacing(Theme::px(8));
    request->addWidget(settingsButton_, 0, Qt::AlignHCenter);
    stack_->addWidget(requestPage_);
    column->addLayout(stack_);
    column->addStretch(1);
    connect(settingsButton_, &QPushButton::clicked, this, [this] { openAccessibilitySettings(); });
}

void SetupAccessibilityPermissionView::appear() {
    onScreen_ = true;
    shown_ = -1;
    startPermissionPolling();
    render();
}

void SetupAccessibilityPermissionView::disappear() {
    onScreen_ = false;
    stopPermissionPolling();
}

bool SetupAccessibilityPermissionView::isShowingGranted() const { return stack_->currentWidget() == grantedPage_; }

void SetupAccessibilityPermissionView::startPermissionPolling() {
    wasAccessibilityGranted_ = services_.hasAccessibilityPermissions();
    // The timer is ours and cancelled before this view goes: `this` is safe in the tick.
    checkTimer_ = Timer::scheduledRepeating(DispatchQueue::main(), std::chrono::seconds(1),
                                            [this] { pollAccessibilityPermission(); });
}

void SetupAccessibilityPermissionView::stopPermissionPolling() { checkTimer_.cancel(); }

void SetupAccessibilityPermissionView::pollAccessibilityPermission() {
    const bool granted = services_.hasAccessibilityPermissions();
    const auto controls = wizardControls();
    if (granted && !wasAccessibilityGranted_) {
        controls.enableNext([controls] { goToNextWizardStep(controls); });
        if (!hotKeyRegistered_) {
            services_.startHotkeyMonitoring();
            hotKeyRegistered_ = true;
        }
    } else if (!granted && wasAccessibilityGranted_) {
        controls.disableNext();
        if (hotKeyRegistered_) {
            services_.teardownHotkeys();
            hotKeyRegistered_ = false;
        }
    }
    const bool changed = granted != wasAccessibilityGranted_;
    wasAccessibilityGranted_ = granted;
    if (changed) render();
}

void SetupAccessibilityPermissionView::handleAccessibilityGranted() {
    const auto controls = wizardControls();
    controls.enableNext([controls] { goToNextWizardStep(controls); });
    if (!hotKeyRegistered_) {
        services_.startHotkeyMonitoring();
        hotKeyRegistered_ = true;
    }
}

void SetupAccessibilityPermissionView::openAccessibilitySettings() { services_.openAccessibilitySettings(); }

void SetupAccessibilityPermissionView::render() {
    // The content asks the trust afresh each time it is built.
    const bool trusted = services_.hasAccessibilityPermissions();
    stack_->setCurrentWidget(trusted ? grantedPage_ : requestPage_);
    if (!onScreen_ || shown_ == static_cast<int>(trusted)) return;
    shown_ = trusted;
    if (trusted)
        handleAccessibilityGranted();
    else
        disableWizardNext(wizardControls());
}

}  // namespace zd
