#pragma once

#include <optional>
#include <string>

#include "runtime/observable_value.h"
#include "viewmodels/observable_object.h"

namespace zd {

// Which step the setup wizard shows and which error message it carries; the application steers an
// open wizard through it. Main thread only. Step keys are stored as given, unchecked.
class SetupWizardViewModel : public ObservableObject {
public:
    // The message with which the application opens the wizard after a logout that gave no reason:
    // the user logged out or removed the account on purpose, so it reports no failure.
    static constexpr const char* loggedOutMessage = "No longer logged in";

    SetupWizardViewModel(std::string initialStepKey, std::optional<std::string> errorMessage = std::nullopt);

    ObservableValue<std::string> currentStepKey;
    ObservableValue<std::optional<std::string>> errorMessage;

    void updateCurrentStep(std::string stepKey);
    // An absent message clears the shown one.
    void updateErrorMessage(std::optional<std::string> message);
};

}  // namespace zd
