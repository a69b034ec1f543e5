#pragma once

#include <functional>

namespace zd {

// What a step may ask of the wizard around it. A step shown outside a wizard gets the default,
// whose calls do nothing.
struct WizardControls {
    // Enables Next; pressing it then runs `action` instead of moving on (the action moves on
    // itself with goToNextStep). Replaces any earlier action.
    std::function<void(std::function<void()> action)> enableNext = [](std::function<void()>) {};
    // Clears the action; Next is enabled only where the shown step is valid by itself.
    std::function<void()> disableNext = [] {};
    // Moves to the following step (nothing on the last).
    std::function<void()> goToNextStep = [] {};
};

}  // namespace zd
