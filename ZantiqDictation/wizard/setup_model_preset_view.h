#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancellable.h"
#include "runtime/event_bus.h"
#include "windows/model_observer.h"
#include "wizard/setup_wizard_services.h"
#include "wizard/wizard_step_content.h"

class QComboBox;
class QLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace zd {

class AddModelPresetViewModel;
class ModelPreset;

// The language step: says so when a language with its model file is already set up; otherwise
// the user picks a language and Next downloads and stores its model through the add-language flow,
// selects the added language and moves on once the selected language has its model. The step
// follows what changed (the flow's values, the preset store's announcements), not every
// announcement of the flow: a progress tick only moves the bar.
class SetupModelPresetView : public WizardStepContent {
public:
    SetupModelPresetView(const std::optional<std::string>& errorMessage, SetupWizardServices services,
                         QWidget* parent = nullptr);
    ~SetupModelPresetView() override;

    void appear() override;
    void disappear() override;

    void handleAppear();
    void handleAlreadyConfigured();
    void handleLanguageChange(const std::string& languageId);
    void continueWithSelection();
    void handleSelectionResult(bool success);
    bool modelFileExists(const ModelPreset& preset) const;
    // Asks the service for the language list again after it could not be had.
    void retryLanguages();

    const std::shared_ptr<AddModelPresetViewModel>& viewModel() const { return viewModel_; }
    // The red message; empty when none is shown.
    const std::string& errorMessage() const { return errorMessage_; }
    bool isActive() const { return isActive_; }
    bool isShowingAlreadyConfigured() const;
    QComboBox* languagePicker() const { return picker_; }
    bool isProgressShown() const;
    QString progressCaption() const;
    QProgressBar* progressBar() const { return progress_; }
    // Shown while the language list failed to load.
    QPushButton* retryButton() const { return retry_; }

private:
    // The form: the picker, the error message and the status row, each made by its own part.
    QWidget* createFormPage(QWidget* parent);
    QLayout* createPickerRow(QWidget* form);
    QLabel* createErrorLabel(QWidget* form);
    QWidget* createStatusRow(QWidget* form);
    void observeViewModel();

    bool isConfigured() const;
    // Reads the store and the disk, and shows the content that fits them.
    void updateConfigured();
    // Shows the flow's state; reads neither the store nor the disk.
    void render();
    void choose(int row);
    void fetchLanguages();
    bool languagesFailed() const;
    void stopObservingStore();

    std::shared_ptr<AddModelPresetViewModel> viewModel_;
    std::string errorMessage_;
    bool isActive_ = true;
    SetupWizardServices services_;
    bool onScreen_ = false;
    bool configured_ = false;
    std::optional<bool> shownConfigured_;
    // The picker's rows as shown (tag, text) and the language last seen picked.
    std::vector<std::pair<std::string, std::string>> shownRows_;
    std::string shownLanguage_;
    bool languagesRequested_ = false;
    EventBus::Token presetsObserver_;
    EventBus::Token selectionObserver_;
    std::vector<Cancellable> subscriptions_;
    ModelObserver observer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QStackedLayout* stack_;
    QWidget* configuredPage_;
    QWidget* formPage_;
    QComboBox* picker_;
    QLabel* error_;
    QPushButton* retry_;
    QWidget* statusRow_;
    QWidget* progressBox_;
    QProgressBar* progress_;
    QLabel* progressIcon_;
    QLabel* progressText_;
};

}  // namespace zd
