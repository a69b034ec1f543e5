#include <gtest/gtest.h>

#include <QComboBox>

#include "service/api_error.h"
#include "wizard/setup_model_preset_view.h"
#include "wizard_fixture.h"

namespace zd::test {
namespace {

class ModelStepTest : public WizardTest {
protected:
    SetupModelPresetView* show(std::optional<std::string> message = std::nullopt) {
        view.reset(new SetupModelPresetView(message, services()));
        WizardControls controls;
        controls.enableNext = [this](std::function<void()> action) {
            nextEnabled = true;
            nextAction = std::move(action);
        };
        controls.disableNext = [this] {
            nextEnabled = false;
            nextAction = nullptr;
        };
        controls.goToNextStep = [this] { ++movedOn; };
        view->setWizardControls(controls);
        view->show();
        view->appear();
        settle();
        return view.get();
    }
    void answerLanguages() {
        ASSERT_FALSE(api->languageCalls.empty());
        api->languageCalls.back()(std::vector<Language>{Language("de", "German"), Language("fr", "French")});
        settle();
    }
    void pick(const char* id) {
        QComboBox* picker = view->languagePicker();
        const int row = picker->findData(QString(id));
        ASSERT_GE(row, 0) << id;
        picker->setCurrentIndex(row);
        emit picker->activated(row);
        settle();
    }
    void TearDown() override {
        if (view) view->disappear();
        view.reset();
        WizardTest::TearDown();
    }

    std::unique_ptr<SetupModelPresetView> view;
};

TEST_F(ModelStepTest, ConfiguredLanguageOnlySaysSo) {
    storeSelectedPreset(true);
    show();
    EXPECT_TRUE(view->isShowingAlreadyConfigured());
    EXPECT_TRUE(api->languageCalls.empty());
    EXPECT_TRUE(nextEnabled);
    pressNext();
    EXPECT_EQ(movedOn, 1);
}

TEST_F(ModelStepTest, RedMessageComesFromTheWizardTheMissingFileOrTheEnvironment) {
    show(std::string("You need to select a language to continue using Zantiq Dictation"));
    EXPECT_EQ(view->errorMessage(), "You need to select a language to continue using Zantiq Dictation");

    storeSelectedPreset(false);
    show(std::string("from the wizard"));
    EXPECT_FALSE(view->isShowingAlreadyConfigured());
    EXPECT_EQ(view->errorMessage(), SetupModelPresetView::modelMissingMessage);
    EXPECT_FALSE(nextEnabled);

    environment["SETUP_ERROR_MESSAGE"] = "set outside";
    show();
    EXPECT_EQ(view->errorMessage(), "set outside");
}

TEST_F(ModelStepTest, PickingALanguageEnablesNextAndAStoredModelFinishesWithoutDownload) {
    show(std::string("stale message"));
    EXPECT_EQ(view->languagePicker()->itemText(0), "Loading languages...");
    answerLanguages();
    EXPECT_EQ(view->languagePicker()->count(), 3);
    EXPECT_EQ(view->languagePicker()->itemText(0), "Select a language");

    pick("fr");
    EXPECT_TRUE(nextEnabled);
    EXPECT_EQ(view->errorMessage(), "");
    pick("");
    EXPECT_FALSE(nextEnabled);
    pick("de");
    ASSERT_TRUE(nextEnabled);

    std::ofstream(modelsDir / "ggml-base.bin") << "abc";
    pressNext();
    EXPECT_FALSE(nextEnabled);
    ASSERT_EQ(api->modelByRamCalls.size(), 1u);
    api->modelByRamCalls[0].second(Model("base", "multilingual", 3, false, "ggml-base.bin", kAbcDigest, 1));
    ASSERT_TRUE(loop->runUntil([&] { return movedOn == 1; }));
    EXPECT_FALSE(view->isProgressShown());
    ASSERT_EQ(presets->getModelPresets().size(), 1u);
    EXPECT_EQ(presets->getModelPresets()[0].language().id(), "de");
}

TEST_F(ModelStepTest, FailedFlowShowsTheGenericTextAndNextTriesAgain) {
    show();
    answerLanguages();
    pick("de");
    pressNext();
    ASSERT_EQ(api->modelByRamCalls.size(), 1u);
    api->modelByRamCalls[0].second(std::unexpected(Error(APIError::missingBaseURL())));
    ASSERT_TRUE(loop->runUntil([&] { return nextEnabled; }));
    settle();
    EXPECT_EQ(view->errorMessage(), "An error occurred: Failed to retrieve model information");
    EXPECT_EQ(movedOn, 0);
    pressNext();
    EXPECT_EQ(view->errorMessage(), "");
    EXPECT_EQ(api->modelByRamCalls.size(), 2u);
}

TEST_F(ModelStepTest, ResultAfterLeavingTheStepIsIgnored) {
    show();
    answerLanguages();
    pick("de");
    pressNext();
    view->disappear();
    EXPECT_FALSE(view->isActive());
    std::ofstream(modelsDir / "ggml-base.bin") << "abc";
    api->modelByRamCalls[0].second(Model("base", "multilingual", 3, false, "ggml-base.bin", kAbcDigest, 1));
    loop->spinFor(std::chrono::milliseconds(200));
    settle();
    EXPECT_EQ(movedOn, 0);
    EXPECT_FALSE(nextEnabled);
}

}  // namespace
}  // namespace zd::test
