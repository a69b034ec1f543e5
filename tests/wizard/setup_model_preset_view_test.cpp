/*
 * Tests the wizard step where the user picks a language and the step makes sure that language has
 * its model. Each test shows one view with the fixture's services and controls that record whether
 * Next is on, what Next would run, and how often the step moved on. The stubbed API's language and
 * model-by-RAM callbacks stay pending until a test answers them by hand, and the test picks rows
 * in the combo box and presses Next. Every asynchronous answer therefore lands at a moment the
 * test chooses.
 */
#include <gtest/gtest.h>

#include <QComboBox>

#include "service/api_error.h"
#include "windows/add_model_preset_view.h"
#include "wizard/setup_model_preset_view.h"
#include "wizard/setup_texts.h"
#include "support/wizard_fixture.h"

namespace zd::test {
namespace {

class ModelStepTest : public WizardTest {
protected:
    // Each call replaces the view, so the earlier view is destroyed without disappear; a test may
    // show several times in a row.
    SetupModelPresetView* show(std::optional<std::string> message = std::nullopt) {
        view.reset(new SetupModelPresetView(message, services()));
        WizardControls controls;
        // The step hands its Next action over here, where it is kept in nextAction; disableNext
        // drops the action again, so enabling and the action change together.
        controls.enableNext = [this](std::function<void()> action) {
            nextEnabled = true;
            nextAction = std::move(action);
        };
        controls.disableNext = [this] {
            nextEnabled = false;
            nextAction = nullptr;
        };
        // Moving on is counted rather than switching a step, so tests can check that it happened
        // exactly once.
        controls.goToNextStep = [this] { ++movedOn; };
        view->setWizardControls(controls);
        view->show();
        // settle drains both queues after appear, so any request the step makes on appearing is
        // already recorded when the test looks.
        view->appear();
        settle();
        return view.get();
    }
    void answerLanguages() {
        ASSERT_FALSE(api->languageCalls.empty());
        // Answers the latest language request with two languages; the picker then holds three
        // rows, the placeholder and these two.
        api->languageCalls.back()(std::vector<Language>{Language("de", "German"), Language("fr", "French")});
        settle();
    }
    void pick(const char* id) {
        QComboBox* picker = view->languagePicker();
        // Rows are found by their data, the language id; the placeholder's id is the empty string,
        // so pick("") selects it.
        const int row = picker->findData(QString(id));
        ASSERT_GE(row, 0) << id;
        picker->setCurrentIndex(row);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to act like a
        // user's choice.
        emit picker->activated(row);
        settle();
    }
    void TearDown() override {
        // The view is told it disappears before it is destroyed, as it would be when the wizard
        // leaves the step.
        if (view) view->disappear();
        view.reset();
        WizardTest::TearDown();
    }

    std::unique_ptr<SetupModelPresetView> view;
};

TEST_F(ModelStepTest, ConfiguredLanguageOnlySaysSo) {
    // With storeSelectedPreset(true) the step has nothing to ask: it never requests languages and
    // enables Next at once.
    storeSelectedPreset(true);
    show();
    EXPECT_TRUE(view->isShowingAlreadyConfigured());
    EXPECT_TRUE(api->languageCalls.empty());
    EXPECT_TRUE(nextEnabled);
    pressNext();
    EXPECT_EQ(movedOn, 1);
}

TEST_F(ModelStepTest, RedMessageComesFromTheWizardTheMissingFileOrTheEnvironment) {
    // With nothing stored, the wizard's message is shown word for word.
    show(std::string("You need to select a language to continue using Zantiq Dictation"));
    EXPECT_EQ(view->errorMessage(), "You need to select a language to continue using Zantiq Dictation");

    // With storeSelectedPreset(false), the step's own missing-model text replaces the wizard's
    // message, and Next stays off.
    storeSelectedPreset(false);
    show(std::string("from the wizard"));
    EXPECT_FALSE(view->isShowingAlreadyConfigured());
    EXPECT_EQ(view->errorMessage(), SetupTexts::modelMissing);
    EXPECT_FALSE(nextEnabled);

    // The environment's message is shown even though the preset stored above is still in place.
    environment["SETUP_ERROR_MESSAGE"] = "set outside";
    show();
    EXPECT_EQ(view->errorMessage(), "set outside");
}

TEST_F(ModelStepTest, PickingALanguageEnablesNextAndAStoredModelFinishesWithoutDownload) {
    show(std::string("stale message"));
    EXPECT_EQ(view->languagePicker()->itemText(0), "Loading languages...");
    answerLanguages();
    // Three rows: the placeholder at row 0 and the two languages answered.
    EXPECT_EQ(view->languagePicker()->count(), 3);
    EXPECT_EQ(view->languagePicker()->itemText(0), "Select a language");

    pick("fr");
    EXPECT_TRUE(nextEnabled);
    // Picking a language clears the stale message passed in.
    EXPECT_EQ(view->errorMessage(), "");
    // Going back to the placeholder turns Next off again.
    pick("");
    EXPECT_FALSE(nextEnabled);
    pick("de");
    ASSERT_TRUE(nextEnabled);

    // A file with the content abc under the model's name; the Model answered below carries
    // kAbcDigest, so the file already matches and no download is needed.
    std::ofstream(modelsDir / "ggml-base.bin") << "abc";
    pressNext();
    // Next stays off while the model lookup runs.
    EXPECT_FALSE(nextEnabled);
    ASSERT_EQ(api->modelByRamCalls.size(), 1u);
    // The model-by-RAM callback is the pair's second member; answering it lets the step store the
    // preset.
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
    // The lookup fails; the step shows its generic text rather than this error's own.
    api->modelByRamCalls[0].second(std::unexpected(Error(APIError::missingBaseURL())));
    // Next comes back on after the failure, so the user can try again.
    ASSERT_TRUE(loop->runUntil([&] { return nextEnabled; }));
    settle();
    EXPECT_EQ(view->errorMessage(), "An error occurred: Failed to retrieve model information");
    EXPECT_EQ(movedOn, 0);
    // Pressing Next again clears the message and sends a second lookup.
    pressNext();
    EXPECT_EQ(view->errorMessage(), "");
    EXPECT_EQ(api->modelByRamCalls.size(), 2u);
}

TEST_F(ModelStepTest, AddedLanguageBecomesTheSelectedOneBeforeTheWizardMovesOn) {
    // The selected language lost its model; the user adds another one in its place.
    storeSelectedPreset(false);
    show(std::string("The AI Model is missing."));
    answerLanguages();
    pick("fr");
    // This file name matches the model answered below.
    std::ofstream(modelsDir / "ggml-small.bin") << "abc";
    pressNext();
    ASSERT_EQ(api->modelByRamCalls.size(), 1u);
    api->modelByRamCalls[0].second(Model("small", "multilingual", 3, false, "ggml-small.bin", kAbcDigest, 1));
    // Waits for either outcome so a failure cannot hang the test; the checks below tell which one
    // happened.
    ASSERT_TRUE(loop->runUntil([&] { return movedOn == 1 || nextEnabled; }));
    settle();
    // Two presets: the one stored earlier and the new French one, which is now the selected one.
    ASSERT_EQ(presets->getModelPresets().size(), 2u);
    auto selected = presets->getSelectedModelPreset();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->language().id(), "fr");
    EXPECT_EQ(movedOn, 1);
}

TEST_F(ModelStepTest, StepMovesOnOnlyWhenTheSelectedLanguageHasItsModel) {
    // The flow reports the preset stored while its file is gone from the models folder.
    show();
    answerLanguages();
    pick("de");
    std::ofstream(modelsDir / "ggml-base.bin") << "abc";
    pressNext();
    // The file goes before the result is reported, so the preset has no model when the step
    // checks.
    std::filesystem::remove(modelsDir / "ggml-base.bin");
    // Reports a successful selection straight to the view, without answering the API call.
    view->handleSelectionResult(true);
    settle();
    EXPECT_EQ(movedOn, 0);
    EXPECT_EQ(view->errorMessage(), SetupTexts::modelMissing);
    EXPECT_TRUE(nextEnabled);
}

TEST_F(ModelStepTest, FailedLanguageListOffersARetry) {
    show();
    // The retry button shows only after a language request has failed.
    EXPECT_FALSE(view->retryButton()->isVisibleTo(view.get()));
    ASSERT_EQ(api->languageCalls.size(), 1u);
    api->languageCalls[0](std::unexpected(Error(APIError::noNetworkConnection())));
    settle();
    EXPECT_EQ(view->errorMessage(), AddModelPresetView::displayMessage(Error(APIError::noNetworkConnection()).userMessage()));
    ASSERT_TRUE(view->retryButton()->isVisibleTo(view.get()));

    // Retry sends a new request and hides both the message and the button while it runs.
    view->retryButton()->click();
    settle();
    EXPECT_EQ(api->languageCalls.size(), 2u);
    EXPECT_EQ(view->errorMessage(), "");
    EXPECT_FALSE(view->retryButton()->isVisibleTo(view.get()));
    answerLanguages();
    EXPECT_EQ(view->languagePicker()->count(), 3);
    EXPECT_FALSE(view->retryButton()->isVisibleTo(view.get()));
}

TEST_F(ModelStepTest, FollowsChangesNotAnnouncements) {
    int diskReads = 0;
    auto s = services();
    // Every disk check is counted and reports the file missing, so any later read shows up in
    // diskReads.
    s.modelFileExists = [&diskReads](const ModelPreset&) {
        ++diskReads;
        return false;
    };
    storeSelectedPreset(false);
    // Built by hand to use the counting services; goToNextStep is left unset here.
    view.reset(new SetupModelPresetView(std::nullopt, s));
    WizardControls controls;
    controls.enableNext = [this](std::function<void()> action) {
        nextEnabled = true;
        nextAction = std::move(action);
    };
    controls.disableNext = [this] {
        nextEnabled = false;
        nextAction = nullptr;
    };
    view->setWizardControls(controls);
    view->show();
    view->appear();
    settle();
    answerLanguages();
    pick("de");
    pressNext();
    api->modelByRamCalls[0].second(std::unexpected(Error(APIError::missingBaseURL())));
    ASSERT_TRUE(loop->runUntil([&] { return nextEnabled; }));
    settle();
    const std::string failure = view->errorMessage();
    ASSERT_FALSE(failure.empty());

    // Picking the language that is already picked is no change: the failure stays shown.
    pick("de");
    EXPECT_EQ(view->errorMessage(), failure);
    EXPECT_TRUE(nextEnabled);

    // Progress ticks move the bar only: the picker keeps its rows and the disk is not read.
    int rowsRemoved = 0;
    // rowsRemoved fires if the picker is refilled.
    QObject::connect(view->languagePicker()->model(), &QAbstractItemModel::rowsRemoved, [&] { ++rowsRemoved; });
    const int readsBefore = diskReads;
    for (float p : {0.1f, 0.2f, 0.3f}) {
        // Progress is written straight into the view model, as a running download would write it.
        view->viewModel()->downloadProgress = p;
        settle();
    }
    EXPECT_EQ(rowsRemoved, 0);
    EXPECT_EQ(diskReads, readsBefore);
    // The last value, 0.3, shows as 300 on the bar, so the bar runs in thousandths.
    EXPECT_EQ(view->progressBar()->value(), 300);
}

TEST_F(ModelStepTest, ResultAfterLeavingTheStepIsIgnored) {
    show();
    answerLanguages();
    pick("de");
    pressNext();
    // The step is left before the lookup answers.
    view->disappear();
    EXPECT_FALSE(view->isActive());
    std::ofstream(modelsDir / "ggml-base.bin") << "abc";
    // An answer that would otherwise finish the step at once, since the file is in place.
    api->modelByRamCalls[0].second(Model("base", "multilingual", 3, false, "ggml-base.bin", kAbcDigest, 1));
    // The answer (a file already in place) is handled on the main queue alone, which settle() drains.
    settle();
    EXPECT_EQ(movedOn, 0);
    EXPECT_FALSE(nextEnabled);
}

}  // namespace
}  // namespace zd::test
