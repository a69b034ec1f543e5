#pragma once

#include <QWidget>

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

// The two moves that the permission and hotkey steps share.
inline void disableWizardNext(const WizardControls& controls) { controls.disableNext(); }
inline void goToNextWizardStep(const WizardControls& controls) { controls.goToNextStep(); }

}  // namespace zd
