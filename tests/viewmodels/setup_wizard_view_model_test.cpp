/*
 * Checks that the setup wizard starts at the given step key with an optional error message. It
 * also checks that the update methods notify on every call, before the value is stored, without
 * comparing to the old value or validating the key.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viewmodels/setup_wizard_view_model.h"

namespace zd {
namespace {

TEST(SetupWizardViewModelTest, StartsWithTheGivenStepAndMessage) {
    SetupWizardViewModel expired("oauth", "Your session has expired.");
    EXPECT_EQ(expired.currentStepKey.get(), "oauth");
    EXPECT_EQ(expired.errorMessage.get(), "Your session has expired.");

    SetupWizardViewModel fresh("welcome");
    EXPECT_EQ(fresh.errorMessage.get(), std::nullopt);
}

TEST(SetupWizardViewModelTest, EveryUpdateNotifiesEvenWhenUnchanged) {
    SetupWizardViewModel vm("model", "The AI Model is missing.");
    std::vector<std::string> steps;
    int objectChanges = 0;
    auto a = vm.currentStepKey.onChange([&](const std::string& s) {
        // Observers are told before the value is stored.
        EXPECT_EQ(vm.currentStepKey.get(), "model");
        steps.push_back(s);
    });
    auto b = vm.objectWillChange.sink([&](const Unit&) { ++objectChanges; });

    // These three updates give three objectWillChange events: the unchanged step, the cleared
    // message, and a key no step matches, which is stored as given.
    vm.updateCurrentStep("model");
    vm.updateErrorMessage(std::nullopt);
    vm.updateCurrentStep("no-such-step");

    EXPECT_EQ(steps, (std::vector<std::string>{"model", "no-such-step"}));
    EXPECT_EQ(objectChanges, 3);
    EXPECT_EQ(vm.errorMessage.get(), std::nullopt);
    EXPECT_EQ(vm.currentStepKey.get(), "no-such-step");
}

}  // namespace
}  // namespace zd
