#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wizard/setup_wizard_services.h"
#include "wizard/step_wizard_view.h"

namespace zd {

class SetupWizardViewModel;

// The setup wizard: welcome, sign-in, accessibility, microphone, hotkey, language and model,
// completion, in that order, in the step frame over the application's view model. Built once per
// setup window; the sign-in and language steps take the view model's message each time they come
// on screen, the microphone step the status of the moment the list was built.
class SetupWizardView : public StepWizardView {
public:
    SetupWizardView(std::shared_ptr<SetupWizardViewModel> viewModel, SetupWizardServices services,
                             QWidget* parent = nullptr);

    static WizardStep makeWelcomeStep();
    static WizardStep makeMicrophoneStep(const SetupWizardServices& services);
    // The message the steps are given: the view model's, except the one of a deliberate logout,
    // which is no failure to show.
    static std::optional<std::string> messageForSteps(const SetupWizardViewModel& viewModel);

private:
    static std::vector<WizardStep> makeSteps(const std::shared_ptr<SetupWizardViewModel>& viewModel,
                                             const SetupWizardServices& services);
};

// The content of the setup window, over `services`.
SetupWizardView* makeSetupWizardView(std::shared_ptr<SetupWizardViewModel> viewModel, SetupWizardServices services);

}  // namespace zd
