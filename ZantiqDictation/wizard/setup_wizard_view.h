#pragma once

#include <memory>

#include "wizard/setup_wizard_services.h"
#include "wizard/step_wizard_view.h"

namespace zd {

class SetupWizardViewModel;

// The setup wizard: welcome, sign-in, accessibility, microphone, hotkey, language and model,
// completion, in that order, in the step frame over the application's view model. Built once per
// setup window; each step takes the view model's message and the microphone status of that moment.
class SetupWizardView : public StepWizardView {
public:
    explicit SetupWizardView(std::shared_ptr<SetupWizardViewModel> viewModel, SetupWizardServices services = {},
                             QWidget* parent = nullptr);

    static WizardStep makeWelcomeStep();
    static WizardStep makeMicrophoneStep(const SetupWizardServices& services);

private:
    static std::vector<WizardStep> makeSteps(SetupWizardViewModel& viewModel, const SetupWizardServices& services);
};

// The content of the setup window.
SetupWizardView* makeSetupWizardView(std::shared_ptr<SetupWizardViewModel> viewModel);

}  // namespace zd
