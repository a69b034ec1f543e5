/*
 * Tests for the preferences window: picking tabs and remembering them, the General tab's
 * launch-at-login switch, the Languages tab's list and its add-language page, and the app's
 * activation policy on hide. The fixture builds a PreferencesView from a PreferencesViewModel and
 * a Dependencies set of factories that wire in fakes. These include a launch-at-login service that
 * logs calls, fake audio devices, and a fake API whose requests are recorded and answered by hand.
 * The Languages tab shares the fixture's ModelPresetService with the tests, so the tests can seed
 * presets and read the selection back. Model files are written under a models folder in the
 * fixture's temporary directory, so removals can be checked on disk.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model_preset_service.h"
#include "service/user_service_protocol.h"
#include "shell/app_delegate.h"
#include "shell/preferences_window_controller.h"
#include "shell/help_window_controller.h"
#include "support/add_model_preset_dependencies.h"
#include "support/each_row.h"
#include "support/fake_api_service.h"
#include "support/fake_app_environment.h"
#include "support/fake_audio_devices.h"
#include "support/fake_logger.h"
#include "support/fake_launch_at_login_service.h"
#include "support/fake_user_service.h"
#include "viewmodels/account_preferences_view_model.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "viewmodels/general_preferences_view_model.h"
#include "viewmodels/preferences_view_model.h"
#include "viewmodels/sound_preferences_view_model.h"
#include "windows/add_model_preset_view.h"
#include "windows/general_preferences_view.h"
#include "windows/model_presets_overview_view.h"
#include "windows/model_presets_view.h"
#include "windows/preferences_view.h"
#include "windows_fixture.h"

namespace zd {
namespace {

// Builds a preset whose model file is the language name plus ".bin" and whose language code is the
// name's first two letters, for example preset("b", "French", 2) gives file "French.bin" and code
// "Fr".
ModelPreset preset(std::string id, std::string language, int order) {
    Model model("base", "multilingual", 1, false, language + ".bin", "00", order, std::nullopt);
    return ModelPreset(std::move(id), std::move(model), Language(language.substr(0, 2), language));
}

class PreferencesViewTest : public test::WindowsTest {
protected:
    // Records each call it gets as a string, such as "enable".
    std::shared_ptr<test::FakeLaunchAtLoginService> loginItem = std::make_shared<test::FakeLaunchAtLoginService>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    // Created in SetUp rather than inline because it needs the fixture's defaults.
    std::shared_ptr<ModelPresetService> store;
    std::shared_ptr<test::FakeAudioDevices> audioDevices = std::make_shared<test::FakeAudioDevices>();
    std::shared_ptr<test::FakeAPIService> api = std::make_shared<test::FakeAPIService>();

    void SetUp() override {
        WindowsTest::SetUp();
        store = std::make_shared<ModelPresetService>(defaults, bus);
    }

    // Each factory builds a new view model when its tab is shown, wired to the fakes held by the
    // fixture.
    PreferencesView::Dependencies dependencies() {
        PreferencesView::Dependencies deps;
        deps.makeGeneralViewModel = [this] { return std::make_shared<GeneralPreferencesViewModel>(loginItem, defaults); };
        deps.makeSoundViewModel = [this] {
            // This local bus hides the member bus, so the Sound tab's microphone service and view
            // model share a bus of their own.
            auto bus = std::make_shared<EventBus>();
            return std::make_shared<SoundPreferencesViewModel>(std::make_shared<MicrophoneService>(audioDevices, bus),
                                                               defaults, bus);
        };
        deps.languages.presetService = store;
        deps.languages.bus = bus;
        // Every model resolves to a file in modelsDir(), which is where the removal tests look for
        // deleted files.
        deps.languages.modelFileLocation = [this](const Model& model) -> std::optional<std::filesystem::path> {
            return modelsDir() / model.file();
        };
        deps.languages.makeAddViewModel = [this] {
            return std::make_shared<AddModelPresetViewModel>(
                test::addModelPresetDependencies(api, store, std::make_shared<test::FakeLogger>()));
        };
        // The Account tab gets a logout that always succeeds, a fake user service, and no
        // signed-in user.
        deps.accountDependencies = [] {
            AccountPreferencesView::Dependencies d;
            d.logout = [](std::optional<Error>) { return std::expected<void, Error>(); };
            d.viewModel = std::make_shared<AccountPreferencesViewModel>(std::make_shared<test::FakeUserService>());
            d.signedInProvider = [] { return std::optional<std::string>(); };
            return d;
        };
        return deps;
    }

    // With adding set, the Languages tab opens straight on its add-language page.
    std::unique_ptr<PreferencesView> make(int initialTab, bool adding = false) {
        auto vm = std::make_shared<PreferencesViewModel>(initialTab, adding, defaults);
        auto view = std::make_unique<PreferencesView>(vm, PreferencesView::Commands(), dependencies());
        show(view.get());
        return view;
    }

    std::filesystem::path modelsDir() const { return dir.path() / "models"; }
    void writeModelFile(const std::string& file) {
        std::filesystem::create_directories(modelsDir());
        // Only the file's existence matters; its contents are a placeholder.
        std::ofstream(modelsDir() / file) << "model";
    }

    // Waits for the store's announcements (its writes are done when the call returns).
    void waitForStore() {
        settle();
    }
};

TEST_F(PreferencesViewTest, OpensAtTheStoredTabOrGeneralAndRemembersEveryPick) {
    // The stored tab 2 wins over the 0 passed to make, so the window opens on Sound.
    defaults->set(PreferencesViewModel::lastSelectedTabKey, 2);
    auto view = make(0);
    EXPECT_EQ(view->selected(), PreferencesTab::sound);
    EXPECT_EQ(view->sidebar()->currentRow(), 2);

    // A sidebar pick updates the view model's selectedTab and stores the new index in defaults.
    view->sidebar()->setCurrentRow(3);
    settle();
    EXPECT_EQ(view->selected(), PreferencesTab::account);
    EXPECT_EQ(view->viewModel()->selectedTab.get(), 3);
    EXPECT_EQ(defaults->integer(PreferencesViewModel::lastSelectedTabKey), 3);
    EXPECT_NE(dynamic_cast<AccountPreferencesView*>(view->detail()), nullptr);

    // A value that names no tab shows General, and the view model keeps it until a tab is picked.
    auto outOfRange = make(7);
    EXPECT_EQ(outOfRange->selected(), PreferencesTab::general);
    EXPECT_EQ(outOfRange->sidebar()->currentRow(), 0);
    // The view model keeps the raw 7 even though the view shows General.
    EXPECT_EQ(outOfRange->viewModel()->selectedTab.get(), 7);
}

TEST_F(PreferencesViewTest, FollowsTheViewModelAndClearsTheAddingPageOnlyThroughItsFlag) {
    auto view = make(PreferencesTab::general);
    // Changes made on the view model reach the view after a settle: the sidebar moves to row 1 and
    // the detail gets an add page.
    view->viewModel()->selectTab(PreferencesTab::languages);
    view->viewModel()->updateAddingPresetState(true);
    settle();
    EXPECT_EQ(view->selected(), PreferencesTab::languages);
    EXPECT_EQ(view->sidebar()->currentRow(), 1);
    auto* languages = dynamic_cast<ModelPresetsView*>(view->detail());
    ASSERT_NE(languages, nullptr);
    ASSERT_NE(languages->addPage(), nullptr);

    // The back link closes the add-language page; the list comes back.
    languages->addPage()->backLink()->click();
    settle();
    EXPECT_FALSE(view->viewModel()->isAddingPreset.get());
    EXPECT_NE(languages->overview(), nullptr);
    EXPECT_EQ(languages->addPage(), nullptr);
}

TEST_F(PreferencesViewTest, GeneralTabTakesTheLoginItemsRealStateOnEveryAppearance) {
    auto view = make(PreferencesTab::general);
    auto* general = dynamic_cast<GeneralPreferencesView*>(view->detail());
    ASSERT_NE(general, nullptr);
    // Nothing stored: the setting reads true, and the appearance turns it off without a call.
    EXPECT_FALSE(general->launchAtLoginSwitch()->isChecked());
    EXPECT_FALSE(defaults->boolean("launchAtLogin"));
    EXPECT_TRUE(loginItem->calls.empty());

    // A click calls the login item once and stores true.
    general->launchAtLoginSwitch()->click();
    settle();
    EXPECT_EQ(loginItem->calls, std::vector<std::string>{"enable"});
    EXPECT_TRUE(defaults->boolean("launchAtLogin"));
}

TEST_F(PreferencesViewTest, LanguageListSelectsAndRemovesThroughTheStore) {
    // Three presets with German selected, seeded before the view exists, so the list starts with
    // "c" selected.
    store->updateModelPresets({preset("a", "English", 1), preset("b", "French", 2), preset("c", "German", 3)});
    store->setSelectedModelPreset(preset("c", "German", 3));
    waitForStore();
    auto view = make(PreferencesTab::languages);
    auto* list = dynamic_cast<ModelPresetsView*>(view->detail())->overview();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rowButtons().size(), 3);
    EXPECT_EQ(list->selectedPresetId(), "c");

    // The second row belongs to French, so its button selects "b" in the store.
    list->rowButtons()[1]->click();
    waitForStore();
    EXPECT_EQ(store->getSelectedModelPresetId(), "b");

    // Removing a language that is not the selected one leaves the selection alone.
    list->removeModelPreset(preset("a", "English", 1));
    waitForStore();
    EXPECT_EQ(store->getSelectedModelPresetId(), "b");
    ASSERT_EQ(list->modelPresets().size(), 2u);
    // German is not selected, so removing it keeps French.
    list->removeModelPreset(preset("c", "German", 3));
    waitForStore();
    EXPECT_EQ(store->getSelectedModelPresetId(), "b");
    // Removing the last preset, which is also the selected one, leaves no selection and shows the
    // "emptyState" widget.
    list->removeModelPreset(preset("b", "French", 2));
    waitForStore();
    EXPECT_EQ(store->getSelectedModelPresetId(), std::nullopt);
    EXPECT_TRUE(list->modelPresets().empty());
    EXPECT_NE(list->findChild<QWidget*>("emptyState"), nullptr);
}

TEST_F(PreferencesViewTest, RemovingMovesOnlyTheRemovedSelectionAndDeletesModelsNoLanguageUses) {
    // Listed as Dutch, English, French, German; Dutch and English share one model file.
    const ModelPreset english = preset("a", "English", 1);
    const ModelPreset french = preset("b", "French", 2);
    const ModelPreset german = preset("c", "German", 3);
    const ModelPreset dutch("d", english.model(), Language("nl", "Dutch"));
    // selected is the preset id chosen before the removal, selectedAfter the id expected after it,
    // and fileKept whether the removed preset's model file should still exist.
    struct Case {
        const char* name;
        const char* selected;
        ModelPreset removed;
        std::optional<std::string> selectedAfter;
        bool fileKept;
    };
    // Dutch shares English's model, so its file is kept while English stays; a removed selection
    // moves to the first listed preset left, for example removing the selected French moves the
    // selection to "a".
    const Case cases[] = {
        {"another language", "c", english, "c", true},
        {"the selected first", "d", dutch, "a", true},
        {"the selected further down", "b", french, "a", false},
        {"a language with a file of its own", "a", german, "a", false},
        {"the other user of a shared file", "c", dutch, "c", true},
    };
    // Each row rewrites the files and resets the store, so the cases do not depend on each other.
    for (const Case& c : cases) test::row(c.name, [&] {
        for (const char* file : {"English.bin", "French.bin", "German.bin"}) writeModelFile(file);
        store->updateModelPresets({english, french, german, dutch});
        for (const auto& p : {english, french, german, dutch})
            if (p.id() == c.selected) store->setSelectedModelPreset(p);
        waitForStore();
        auto view = make(PreferencesTab::languages);
        auto* list = dynamic_cast<ModelPresetsView*>(view->detail())->overview();
        ASSERT_NE(list, nullptr);
        list->removeModelPreset(c.removed);
        waitForStore();
        EXPECT_EQ(store->getSelectedModelPresetId(), c.selectedAfter);
        EXPECT_EQ(list->selectedPresetId(), c.selectedAfter);
        EXPECT_EQ(std::filesystem::exists(modelsDir() / c.removed.model().file()), c.fileKept);
        // One of the four presets is gone, so three remain, and each remaining preset's file must
        // still exist.
        EXPECT_EQ(store->getModelPresets().size(), 3u);
        // The other languages' files stay.
        for (const auto& p : store->getModelPresets())
            EXPECT_TRUE(std::filesystem::exists(modelsDir() / p.model().file())) << p.language().name();
    });
}

TEST_F(PreferencesViewTest, LanguageListFollowsChangesMadeElsewhereOnlyWhileShown) {
    store->updateModelPresets({preset("a", "English", 1), preset("b", "French", 2)});
    waitForStore();
    auto view = make(PreferencesTab::languages);
    auto* list = dynamic_cast<ModelPresetsView*>(view->detail())->overview();
    ASSERT_NE(list, nullptr);
    // Nothing was selected in the store, so the list starts with no selection.
    EXPECT_EQ(list->selectedPresetId(), std::nullopt);

    store->setSelectedModelPreset(preset("b", "French", 2));
    waitForStore();
    EXPECT_EQ(list->selectedPresetId(), "b");

    // While hidden, the list ignores store changes; it keeps two presets until it is shown again
    // and reloads.
    list->hide();
    settle();
    store->updateModelPresets({preset("a", "English", 1)});
    waitForStore();
    EXPECT_EQ(list->modelPresets().size(), 2u);
    list->show();
    settle();
    EXPECT_EQ(list->modelPresets().size(), 1u);
}

// The message is shown unchanged only when it contains "Failed to download" or "Failed to store",
// with that case, anywhere in the text. Otherwise "An error occurred: " is put in front, as for
// lower-case "failed to download".
TEST(AddModelPresetMessage, OnlyDownloadAndStoreFailuresAreShownWithoutThePrefix) {
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        {"Failed to download: timed out", "Failed to download: timed out"},
        {"x Failed to store y", "x Failed to store y"},
        {"failed to download", "An error occurred: failed to download"},
        {"Hash verification failed", "An error occurred: Hash verification failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(AddModelPresetView::displayMessage(c.message), c.shown) << c.message;
}

TEST_F(PreferencesViewTest, AddLanguagePageShowsTheFlowAndItsFailures) {
    // The add page asks for the language list once, when it is built.
    auto view = make(PreferencesTab::languages, true);
    auto* page = dynamic_cast<ModelPresetsView*>(view->detail())->addPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(api->languageCalls.size(), 1u);
    EXPECT_EQ(page->languagePicker()->itemText(0), "Loading languages...");
    EXPECT_FALSE(page->addButton()->isEnabled());

    // Answering with two languages gives three entries: the "Choose a language" prompt first, then
    // each language with its code as item data.
    api->languageCalls[0](std::vector<Language>{Language("en", "English"), Language("fr", "French")});
    settle();
    ASSERT_EQ(page->languagePicker()->count(), 3);
    EXPECT_EQ(page->languagePicker()->currentText(), "Choose a language");
    EXPECT_EQ(page->languagePicker()->itemData(2).toString(), "fr");

    // activated is emitted by hand because setCurrentIndex does not send it.
    page->languagePicker()->setCurrentIndex(2);
    emit page->languagePicker()->activated(2);
    settle();
    EXPECT_EQ(page->viewModel()->selectedLanguage.get(), "fr");
    EXPECT_TRUE(page->addButton()->isEnabled());

    // While storing, the button reads "Storing...", the picker is locked, the model card shows and
    // Cancel stays usable.
    page->addButton()->click();
    settle();
    EXPECT_EQ(page->addButton()->text(), "Storing...");
    EXPECT_FALSE(page->languagePicker()->isEnabled());
    EXPECT_TRUE(page->modelCard()->isVisibleTo(page));
    EXPECT_TRUE(page->cancelButton()->isEnabled());

    // The second item of each recorded call is its completion; failing it shows the error card
    // with the generic prefix and leaves the page open.
    ASSERT_EQ(api->modelByRamCalls.size(), 1u);
    api->modelByRamCalls[0].second(std::unexpected(Error(APIError::noNetworkConnection())));
    settle();
    EXPECT_TRUE(page->errorCard()->isVisibleTo(page));
    EXPECT_TRUE(page->errorText()->text().startsWith("An error occurred: "));
    EXPECT_TRUE(page->addButton()->isEnabled());
    EXPECT_TRUE(view->viewModel()->isAddingPreset.get());

    // A new attempt removes the card before anything else happens.
    page->addButton()->click();
    // Checked without a settle: the card is hidden as the click happens.
    EXPECT_FALSE(page->errorCard()->isVisibleTo(page));
}

TEST_F(PreferencesViewTest, FailedLanguageListOffersARetryInTheErrorCard) {
    auto view = make(PreferencesTab::languages, true);
    auto* page = dynamic_cast<ModelPresetsView*>(view->detail())->addPage();
    ASSERT_NE(page, nullptr);
    // The retry button appears only after the language list fails.
    EXPECT_FALSE(page->retryButton()->isVisibleTo(page));
    ASSERT_EQ(api->languageCalls.size(), 1u);
    api->languageCalls[0](std::unexpected(Error(APIError::noNetworkConnection())));
    settle();
    EXPECT_TRUE(page->errorCard()->isVisibleTo(page));
    // A failed list leaves a single entry in the picker.
    EXPECT_EQ(page->languagePicker()->count(), 1);
    ASSERT_TRUE(page->retryButton()->isVisibleTo(page));

    // Retry asks again, hides the card and shows the loading entry until the answer arrives.
    page->retryButton()->click();
    settle();
    ASSERT_EQ(api->languageCalls.size(), 2u);
    EXPECT_FALSE(page->errorCard()->isVisibleTo(page));
    EXPECT_EQ(page->languagePicker()->itemText(0), "Loading languages...");
    api->languageCalls[1](std::vector<Language>{Language("en", "English")});
    settle();
    // One language plus the prompt gives two entries, and the retry button hides again.
    EXPECT_EQ(page->languagePicker()->count(), 2);
    EXPECT_FALSE(page->retryButton()->isVisibleTo(page));
}

TEST_F(PreferencesViewTest, LeavingTheScreenReturnsToAccessoryOnlyWhenNoOtherWindowNeedsTheTaskBar) {
    test::FakeAppEnvironment machine(dir / "machine");
    // The delegate runs over a fake app environment; showing Help opens a window that keeps the
    // app in the task bar.
    auto delegate = AppDelegate::make(machine.services(), machine.windows());
    delegate->showHelp();

    auto vm = std::make_shared<PreferencesViewModel>(0, false, defaults);
    // commandsOf links the view's commands to the delegate, so hiding the view can change its
    // activation policy.
    PreferencesView view(vm, PreferencesWindowController::commandsOf(delegate), dependencies());
    show(&view);
    // With Help still open, hiding Preferences keeps the policy regular.
    view.hide();
    settle();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::regular);

    delegate->helpWindowController()->close();
    settle();
    // After Help closes, the policy is forced to regular, so the switch to accessory on the next
    // hide is caused by Preferences alone.
    delegate->setActivationPolicy(ActivationPolicy::Value::regular);
    view.show();
    settle();
    view.hide();
    settle();
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Value::accessory);
}

TEST_F(PreferencesViewTest, DownloadCardSwitchesToItsRetryLookAndBack) {
    auto view = make(PreferencesTab::languages, true);
    auto* page = dynamic_cast<ModelPresetsView*>(view->detail())->addPage();
    ASSERT_NE(page, nullptr);
    // The page's view model; setting its fields directly drives the card without a real download.
    auto& flow = *page->viewModel();
    EXPECT_FALSE(page->downloadCard()->isVisibleTo(page));
    flow.isDownloading = true;
    flow.downloadProgress = 0.25f;
    settle();
    EXPECT_TRUE(page->downloadCard()->isVisibleTo(page));
    EXPECT_EQ(page->downloadTitle()->text(), "Downloading Model");
    EXPECT_EQ(page->downloadCaption()->text(), "This may take a few minutes depending on your connection.");
    // The bar shows the fraction times 1000: 0.25 gives 250.
    EXPECT_EQ(page->progressBar()->value(), 250);
    EXPECT_FALSE(page->languagePicker()->isEnabled());
    EXPECT_TRUE(page->cancelButton()->isEnabled());
    EXPECT_TRUE(page->backLink()->isEnabled());

    // The retry look swaps the title and shows the view model's retryMessage as the caption;
    // clearing isRetrying brings back the normal title.
    flow.isRetrying = true;
    flow.retryMessage = std::string("Connection lost. Retrying download... (8 attempts remaining)");
    settle();
    EXPECT_EQ(page->downloadTitle()->text(), "Retrying Download");
    EXPECT_EQ(page->downloadCaption()->text(), "Connection lost. Retrying download... (8 attempts remaining)");

    flow.isRetrying = false;
    settle();
    EXPECT_EQ(page->downloadTitle()->text(), "Downloading Model");

    // Cancel stops the download and closes the page.
    page->cancelButton()->click();
    settle();
    EXPECT_FALSE(view->viewModel()->isAddingPreset.get());
}

}  // namespace
}  // namespace zd
