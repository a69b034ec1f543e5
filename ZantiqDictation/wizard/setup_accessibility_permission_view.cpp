/*
 * The accessibility step: the shared permission frame, with an explanation and a button that opens
 * the system's accessibility settings, or the granted page once trust exists. While the step is on
 * screen, a one-second timer polls the permission. A change enables or disables Next, starts or
 * tears down hotkey monitoring, and re-renders. `hotKeyRegistered_` keeps each of those from
 * happening twice in a row. `shown_` records the state last acted on, so that `render` repeats the
 * Next work only when the state differs.
 */
#include "wizard/setup_accessibility_permission_view.h"

#include <QPushButton>
#include <QStackedLayout>
#include <chrono>

#include "ui/theme.h"
#include "runtime/timer.h"
#include "wizard/permission_step_layout.h"

namespace zd {

SetupAccessibilityPermissionView::SetupAccessibilityPermissionView(SetupWizardServices services, QWidget* parent)
    : WizardStepContent(parent), services_(std::move(services)) {
    const auto frame = PermissionStepLayout::frame(
        this, "Grant Accessibility Access",
        "Accessibility permissions are needed so Zantiq Dictation can insert transcribed text into other apps.",
        "Accessibility Granted",
        "You have already granted the necessary accessibility permissions. You're good to go!");
    stack_ = frame.stack;
    grantedPage_ = frame.grantedPage;
    requestPage_ = frame.actionPage;
    frame.action->addWidget(PermissionStepLayout::explanation(
                                tr("To enable Zantiq Dictation to insert text for you, please grant it accessibility "
                                   "access in System Settings."),
                                requestPage_),
                            0, Qt::AlignHCenter);
    settingsButton_ =
        PermissionStepLayout::prominentButton(tr("Open Accessibility Settings"), "gearshape", requestPage_);
    settingsButton_->setObjectName("openAccessibilitySettings");
    frame.action->addSpacing(Theme::px(8));
    frame.action->addWidget(settingsButton_, 0, Qt::AlignHCenter);
    connect(settingsButton_, &QPushButton::clicked, this, [this] { openAccessibilitySettings(); });
}

void SetupAccessibilityPermissionView::appear() {
    onScreen_ = true;
    // -1 matches neither false (0) nor true (1), so the first render after each appearance always
    // applies the Next state.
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
    // Baseline read before the first tick, so a poll acts only on a change since the step
    // appeared.
    wasAccessibilityGranted_ = services_.hasAccessibilityPermissions();
    // The timer is ours and cancelled before this view goes: `this` is safe in the tick.
    checkTimer_ = Timer::scheduledRepeating(TaskQueue::mainLoop(), std::chrono::seconds(1),
                                            [this] { pollAccessibilityPermission(); });
}

void SetupAccessibilityPermissionView::stopPermissionPolling() { checkTimer_.cancel(); }

void SetupAccessibilityPermissionView::pollAccessibilityPermission() {
    const bool granted = services_.hasAccessibilityPermissions();
    const auto controls = wizardControls();
    // Only transitions act. For example, false then true enables Next with a handler that advances
    // the wizard, and starts hotkeys if they are not running.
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
    // Compared before the baseline is overwritten. Without a change, render is skipped.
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

// The page is switched even off screen, but Next and the hotkeys are touched only while on screen,
// when the trust differs from `shown_`.
void SetupAccessibilityPermissionView::render() {
    // The content asks the trust afresh each time it is built.
    const bool trusted = services_.hasAccessibilityPermissions();
    stack_->setCurrentWidget(trusted ? grantedPage_ : requestPage_);
    // For example, trusted with `shown_` already 1 returns here, while `shown_` at -1 or 0 goes on
    // to `handleAccessibilityGranted`.
    if (!onScreen_ || shown_ == static_cast<int>(trusted)) return;
    shown_ = trusted;
    if (trusted)
        handleAccessibilityGranted();
    else
        disableWizardNext(wizardControls());
}

}  // namespace zd
