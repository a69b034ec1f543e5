/*
 * Stores the wizard's step key and error message as given; each update goes through a published
 * property, so objectWillChange fires before the change.
 */
#include "viewmodels/setup_wizard_view_model.h"

namespace zd {

SetupWizardViewModel::SetupWizardViewModel(std::string initialStepKey, std::optional<std::string> message)
    : currentStepKey(std::move(initialStepKey)), errorMessage(std::move(message)) {
    publishes(currentStepKey);
    publishes(errorMessage);
}

void SetupWizardViewModel::updateCurrentStep(std::string stepKey) { currentStepKey = std::move(stepKey); }

void SetupWizardViewModel::updateErrorMessage(std::optional<std::string> message) {
    errorMessage = std::move(message);
}

}  // namespace zd
