#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include "ui/centered.h"
#include "ui/theme.h"
#include "wizard/wizard_controls.h"

namespace zd {

// The content of one wizard step. The wizard hands it its controls, then tells it when it comes
// on screen and when it leaves; a step starts and stops its work (timers, observers) there.
class WizardStepContent : public QWidget {
public:
    using QWidget::QWidget;

    void setWizardControls(WizardControls controls) { controls_ = std::move(controls); }
    const WizardControls& wizardControls() const { return controls_; }

    virtual void appear() {}
    virtual void disappear() {}

private:
    WizardControls controls_;
};

// The box a step lays its content in: 600 wide in the middle of the step (narrower on a screen
// too small for that, its texts wrapping), at least `minimumHeight` high, and taller when its
// content needs more height instead of squeezing it.
inline QWidget* addStepBox(QWidget* step, int minimumHeight) {
    auto* outer = new QVBoxLayout(step);
    auto* box = new QWidget(step);
    box->setMaximumWidth(Theme::px(600));
    box->setMinimumHeight(Theme::px(minimumHeight));
    addCentered(outer, box);
    return box;
}

// The two moves that the permission and hotkey steps share.
inline void disableWizardNext(const WizardControls& controls) { controls.disableNext(); }
inline void goToNextWizardStep(const WizardControls& controls) { controls.goToNextStep(); }

}  // namespace zd
