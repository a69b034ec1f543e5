#pragma once

#include <functional>
#include <string>

#include "runtime/uuid.h"
#include "wizard/wizard_step_content.h"

namespace zd {

// One step of a wizard. The view is made afresh each time the step comes on screen, from the
// values captured when the step list was built, so a step shown again starts from those values.
struct WizardStep {
    enum class StepType { welcome, normal, final };

    std::string id = UUID::uuidString();
    std::function<WizardStepContent*()> view;
    // The name the view model selects the step by; the first step with a key wins.
    std::string key;
    // Next is enabled on this step whatever the step does with its controls.
    bool isValid = false;
    // Only normal steps show, and count in, the progress bar.
    StepType type = StepType::normal;
};

}  // namespace zd
